// The session's state behind S_SIXDTRACKER's one pointer (the library's own;
// applications never see it).
//
// One part per folder: the link and lifecycle below (session/), the command
// exchange with the held replies and the environment (commands/), the proxies
// and their binding (proxies/), the record streams and read-outs (streams/),
// the radio pass-through (streams/), the logs and the monitoring feed
// (diagnostics/). Each part's struct is defined in its own folder's
// <part>_state.h, which only that folder includes; the other parts reach it
// through the part's own small interface (<folder>/<part>.h), never by its
// members. Here the parts are only named, so this header climbs no floor.
// The streams and the diagnostics do not even name each other: the records
// the streams publish reach the logs and the monitoring feed through the
// record sink the diagnostics register here (session/record_sink.h).
//
// Locks, in the order they may be taken (never the reverse):
//   command lock (commands)      serialises the locked session commands
//   session lock (link, here)    the current record, the diagnosis snapshot,
//                                the latched record, the reference-map reply
//                                (streams), the TTL mode, the accessory
//                                state, the log files and the monitoring state
//                                (diagnostics): one lock for all of them, as
//                                a decoder step publishes them together
//   a queue's own lock           record queue, word queue, reference-map queue
// The exchange lock and the environment lock (commands) and the wireless lock
// (radio) are innermost: a command may hold the command lock when it takes
// one of them, but no other lock is taken while one of them is held. The link
// gate's own lock (link) is taken only briefly, with or without any of these,
// and nothing is taken under it.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/dispatch.h"
#include "quorin/comm.h"
#include "quorin/platform.h"
#include "quorin/squeue.h"
#include "quorin/tracker.h"
#include "transport/link_gate.h"

namespace QUORIN {

struct CommandPart;
struct ProxyPart;
struct StreamPart;
struct RadioPart;
struct DiagnosticsPart;
class RecordSink;

// The link and the session's lifecycle.
struct LinkPart {
    // The transport (owned); created by Init, deleted by Close_ComPort.
    // Written only by Init, Close_ComPort and Quit, on the thread that owns
    // the session's life, and read everywhere without a lock. That is safe
    // by two rules: the decoder thread reads it only between Init's start of
    // the thread and Close_ComPort's join, during which it does not change;
    // and an application thread's command or request sends through the link
    // its pass of m_gate holds, never through a value read here, so a read
    // here that races a close only decides whether to try (the gate then
    // refuses).
    _CComModule* m_pComm = nullptr;
    // What the session commands and the bound proxies' requests pass through
    // (transport/link_gate.h): open from the end of a successful Init; closed
    // first thing by Close_ComPort, which ends their waits and returns only
    // once none is inside, before the comm module is deleted.
    qlink::LinkGate m_gate;
    // 0 serial, S_SIXDTRACKER::kCaptureLink a capture played back, anything
    // else UDP.
    std::int32_t m_transportKind = 1;
    // Serial link at 19200 baud: the environment is never queried. Set by Init.
    std::atomic<bool> m_bLowSpeedLink{false};
    // Named tracker event "Event<serial>"; read by the decoder thread with an
    // acquire load. Once published it is closed only by Quit or the
    // destructor, after the decoder thread has stopped.
    std::atomic<qp::Handle> m_hTrackerEvent{nullptr};
    char m_trackerEventName[17] = {};
    // The session lock (see the top of this file).
    qp::CriticalSection m_csSession{200};
    SCOMMEVENT m_readerStatus{};
    SCOMMEVENT m_writerStatus{};
    qp::Handle m_hDecoderThread = qp::invalidHandle();
    qp::Handle m_hQuitEvent = nullptr;
    std::uint32_t m_decoderThreadId = 0;
    // Word queue: filled and drained on the decoder thread only.
    SQUEUE<std::uint32_t> m_wordQueue;
    // The arrival stamp of the frame being dispatched (the stamp of the
    // bytes that ended it); set by the decoder thread before each dispatch
    // and read by the publish step on the same thread.
    RTDATASTAMP m_frameStamp{0, 0};
    std::int64_t m_perfFrequency = 0;
    std::int64_t m_perfCounterAtInit = 0;
};

// What is attached to the tracker: written by the accessory identification
// and the model-number operations, read by the decoders, the logs and the
// queries. Single words each, written and read without a lock (the accessory
// state is also written under the session lock where a decoder step needs it
// consistent with the record it publishes).
struct AccessoryIdentity {
    // Accessory kind (0 to 9; accessory_catalogue.h).
    std::atomic<std::int32_t> m_accessoryState{0};
    std::atomic<bool> m_6dofPresent{false};
    std::atomic<bool> m_6dofNewType{false};
    std::atomic<bool> m_6dofDynamic{false};
    std::atomic<bool> m_scannerAttached{false};
    std::atomic<bool> m_handProbeAttached{false};
    std::atomic<bool> m_state5Accessory{false};
    // The tracker reports two tilt levels (0x9A/150).
    std::atomic<bool> m_dualLevel{false};
    // The latest real-time data came from the tracker alone.
    std::atomic<bool> m_trackerOnly{true};

    void reset();
    // An identification code arrived: its kind (an unknown code is kind 1)
    // and its flags, the others of the identification cleared.
    void identify(std::int32_t code);
    // A model number was read back (onSet false) or set: a known one selects
    // its kind and raises its flags; false, changing nothing, for an unknown
    // one.
    bool applyModel(unsigned long model, bool onSet);
};

using RouteTable = qwire::RouteTable<S_SIXDTRACKER::Impl>;

// Hidden: nested in an exported class, it would otherwise be exported too.
struct __attribute__((visibility("hidden"))) S_SIXDTRACKER::Impl {
    Impl(S_SIXDTRACKER& session, int transportKind);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    S_SIXDTRACKER& self;
    LinkPart link;
    AccessoryIdentity ident;
    // What two parts share through the session instead of through each other
    // (session/record_sink.h), declared before the parts so that it is set
    // when they register: the sink of the published records (the
    // diagnostics', from its make to its release) and the streams' current
    // record as the sink reads it (under the session lock).
    RecordSink* recordSink = nullptr;
    const TCKESSENTIALDATA* currentRecord = nullptr;
    // The parts (owned; made and released by their folders).
    CommandPart* const commands;
    ProxyPart* const proxies;
    StreamPart* const streams;
    RadioPart* const radio;
    DiagnosticsPart* const diag;

    // True when called on this session's decoder thread.
    bool OnDecoderThread() const;
    // Releases what a failed Init created (threads of the comm module, its
    // port, the events, the queues); the session is then as before Init.
    void AbandonOpening(bool readerStarted, bool writerStarted, bool portOpen);
    // The one route table, built from the parts' registrations on first use
    // (session/dispatch.cpp).
    static const RouteTable& SessionRoutes();
    // The decoder thread's entry as the platform starts it.
    static std::uint32_t DecoderThreadEntry(void* session);
};

// What each part gives the session to make, reset and release it (defined in
// the part's folder). Reset runs at construction and InitData, release at the
// destructor after the decoder thread has stopped.
namespace parts {
CommandPart* makeCommands(S_SIXDTRACKER::Impl& core);
void resetCommands(CommandPart& p);
void releaseCommands(CommandPart* p);
// Init: the manual environment of the new link (none at 19200 baud).
void linkOpened(CommandPart& p, bool lowSpeed);

// Reset deletes the proxies of a binding (Quit, the destructor).
ProxyPart* makeProxies(S_SIXDTRACKER::Impl& core);
void resetProxies(ProxyPart& p);
void releaseProxies(ProxyPart* p);
// Points every proxy at the session's link (null when closed).
void retargetProxies(ProxyPart& p, _CComModule* comm);

// Registers the part's current record for the record sink.
StreamPart* makeStreams(S_SIXDTRACKER::Impl& core);
void resetStreams(StreamPart& p);
void releaseStreams(StreamPart* p);
// The reference-map queue of an open link (Init; a failed Init frees it).
void openStreamQueues(StreamPart& p);
void closeStreamQueues(StreamPart& p);

RadioPart* makeRadio(S_SIXDTRACKER::Impl& core);
void resetRadio(RadioPart& p);
void releaseRadio(RadioPart* p);
// The radio's status of an earlier link is stale (Init).
void clearRadioStatus(RadioPart& p);

// Registers the part as the session's record sink.
DiagnosticsPart* makeDiagnostics(S_SIXDTRACKER::Impl& core);
void resetDiagnostics(DiagnosticsPart& p);
void releaseDiagnostics(DiagnosticsPart* p);

// Route registration: each part adds its routes to the one table.
void registerObjectRoutes(RouteTable& table);   // proxies/
void registerTrackerRoutes(RouteTable& table);  // commands/
void registerStreamRoutes(RouteTable& table);   // streams/
}  // namespace parts

using Core = S_SIXDTRACKER::Impl;

// A route that calls a part's member function on the part of the session
// being dispatched: table.add(qmsg::In::HomePosition, route<&CommandPart::OnHomePosReply>).
template <class M>
struct RouteMember;
template <class P>
struct RouteMember<void (P::*)(const qwire::Frame&)> {
    using Part = P;
};
template <auto Method>
void route(Core& core, const qwire::Frame& f) {
    using Part = typename RouteMember<decltype(Method)>::Part;
    (Part::of(core).*Method)(f);
}

}  // namespace QUORIN
