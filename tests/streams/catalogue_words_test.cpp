// The catalogue's least payload words of the data messages are the shortest
// of the lengths their decoders read (the decoders check their own lengths
// through the checksum; the catalogue must not claim a shorter or longer
// message than the shortest the streams accept).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "codec/messages.h"
#include "streams/accessory_layouts.h"
#include "streams/realtime.h"

namespace {

using qmsg::In;

struct Case {
    In message;
    std::initializer_list<std::size_t> lengths;  // every length a decoder of it reads, in words
};

TEST(CatalogueWords, DataMessagesCarryTheShortestLengthTheirDecodersRead) {
    using namespace qstream;
    const Case cases[] = {
        {In::EssentialData, {kLayoutAWords, kLayoutADualWords, kLayoutBWords}},
        {In::DiagnosisData, {kDiagnosisWords}},
        {In::AccessoryData,
         {kProbeDataWords, kHandProbeDataWords, kHandProbeDataDualWords, kMrvDataWords,
          kScannerDataWords}},
        {In::ProbeDiagnosis, {kProbeDiagnosisWords}},
        {In::AccessoryDataSync,
         {kProbeSyncWords, kProbeSyncArg1Words, kHandProbeSyncWords, kHandProbeSyncDualWords,
          kMrvSyncWords, kScannerSyncWords}},
        {In::ScannerPackedSync, {kScannerPackedSyncWords, kScannerPackedSyncArg1Words}},
        {In::SixDofOldData, {kMrvOldWords}},
        {In::ExternalSync, {kExternalSyncWords, kExternalSyncArg1Words}},
    };
    for (const Case& c : cases) {
        const qmsg::Message& m = qmsg::message(c.message);
        EXPECT_EQ(m.words, std::min(c.lengths)) << m.name;
    }
}

}  // namespace
