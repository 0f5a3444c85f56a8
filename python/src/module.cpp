// The extension module quorin._quorin: the failure translation, the text of
// the library, the strings that become C strings, the call lock, the record
// arrays, the vector types, and the parts (records, tracker, firmware
// objects, simulator, captures).
#include "binding.h"
#include "platform/last_error.h"
#include "quorin/types.h"
#include "quorin/version.h"

namespace qpy {

py::str text(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

std::string nulReason(std::string_view s, const char* what) {
    const std::size_t at = s.find('\0');
    if (at == std::string_view::npos) return {};
    std::string shown;
    for (char c : s) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return std::string("the ") + what + " holds a NUL character (at byte " + std::to_string(at) +
           "), which would end it there: '" + shown + "'";
}

void refuseNul(const std::string& s, const char* call, const char* what) {
    std::string why = nulReason(s, what);
    if (!why.empty()) fail(call, QUORIN::ERR_BAD_ARGUMENT, std::move(why));
}

void CallLock::lockReleasingGil() {
    if (!mutex_.try_lock()) {
        py::gil_scoped_release nogil;
        mutex_.lock();
    }
    owner_.store(std::this_thread::get_id());
}

CallLock::Hold CallLock::take(const char* call) {
    if (heldHere()) {
        fail(call, QUORIN::ERR_BUSY,
             "called again on the thread whose call of the same object is under way (from a "
             "signal handler or a finaliser)");
    }
    lockReleasingGil();
    return Hold(this);
}

CallLock::Hold CallLock::takeUnlessHeld() noexcept {
    if (heldHere()) return Hold();
    lockReleasingGil();
    return Hold(this);
}

py::array RecordBuffer::release(std::size_t n) {
    if (n == 0) return py::array(essentialDtype(), std::vector<py::ssize_t>{0});
    if (n < cap_) resize(n);  // glibc shrinks in place or remaps: no copy
    void* p = p_;
    p_ = nullptr;
    cap_ = 0;
    py::capsule owner(p, [](void* q) { std::free(q); });
    return py::array(
        essentialDtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)},
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(sizeof(QUORIN::TCKESSENTIALDATA))}, p,
        owner);
}

CallFailed reasonOfFailure(const char* call) {
    // check() clears the record just before the call, so ERR_NONE here means that this call left
    // no reason; an older failure cannot show through.
    const QUORIN::LASTERROR e = QUORIN::LastError();
    if (e.code == QUORIN::ERR_NONE) {
        return CallFailed(call, QUORIN::ERR_NONE, "the call failed and gave no reason");
    }
    return CallFailed(call, e.code, e.message);
}

void fail(const char* call, QUORIN::ERRORCODE code, std::string message) {
    throw CallFailed(call, code, std::move(message));
}

py::object errorObject(const CallFailed& e) {
    // The reason is the library's text: decoded leniently, so that a message
    // cut or carrying bytes that are not UTF-8 still comes out as quorin.Error.
    py::object cls = py::module_::import("quorin.errors").attr("Error");
    return cls(text(e.call), static_cast<int>(e.code), text(QUORIN::ErrorCodeName(e.code)),
               text(e.message));
}

void registerErrors(py::module_& m) {
    m.def(
        "error_code_name",
        [](int code) { return text(QUORIN::ErrorCodeName(static_cast<QUORIN::ERRORCODE>(code))); },
        py::arg("code"),
        "The library's name of a failure code (an int): \"TIMEOUT\", \"NOT_OPEN\", ...; "
        "\"UNKNOWN\" for a value outside its list.");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const CallFailed& e) {
            py::object err = errorObject(e);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        }
    });
    m.def(
        "_fail_with_reason",
        [](int code, const py::bytes& message) {
            // A failure whose reason the library records as it records any
            // other (a formatted message in the thread's buffer), read back
            // and raised as a failing call's: what quorin.Error makes of a
            // reason whatever its bytes.
            const std::string bytes = message;
            QUORIN::ClearLastError();
            qerr::failf(static_cast<QUORIN::ERRORCODE>(code), "%s", bytes.c_str());
            throw reasonOfFailure("_fail_with_reason");
        },
        py::arg("code"), py::arg("message"),
        "For the tests: records a failure with this code and reason (bytes, up to the first "
        "NUL) in the library's per-thread record and raises it as a failed call does.");
}

namespace {

// The operating modes by their Python name, each row naming the library's
// enumerator it stands for (its C++ name, spelled once: the token itself).
struct ModeRow {
    const char* name;
    const char* cxxName;
    QUORIN::TRACKEROPMODE value;
};
#define QPY_MODE(py, cxx)     \
    ModeRow {                 \
        py, #cxx, QUORIN::cxx \
    }
constexpr ModeRow kModes[] = {
    QPY_MODE("IDLE", TRACKER_IDLE),
    QPY_MODE("SERVO", TRACKER_SERVO),
    QPY_MODE("TRACK", TRACKER_TRACK),
    QPY_MODE("TRACK_TUNE", TRACKER_TRACKTUNE),
    QPY_MODE("INDEX_SEARCH", TRACKER_IDXSEARCH),
    QPY_MODE("TARGET_SEARCH", TRACKER_TGTSEARCH),
    QPY_MODE("ADM_SEARCH", TRACKER_ADMSEARCH),
    QPY_MODE("PRELOAD", TRACKER_PRELOAD),
};
#undef QPY_MODE

}  // namespace

void registerEnumerations(py::module_& m) {
    m.def(
        "_error_codes",
        [] {
            // The library's own list of names, read until it answers UNKNOWN.
            py::list out;
            for (std::int32_t i = 0;; ++i) {
                const std::string_view name =
                    QUORIN::ErrorCodeName(static_cast<QUORIN::ERRORCODE>(i));
                if (name == "UNKNOWN") break;
                out.append(py::make_tuple(text(name), i));
            }
            return out;
        },
        "The library's failure codes as (name, value) pairs, from its table of names; what "
        "quorin.ErrorCode is made of.");
    m.def(
        "_modes",
        [] {
            py::list out;
            for (const ModeRow& r : kModes) {
                out.append(py::make_tuple(r.name, r.cxxName, static_cast<std::int32_t>(r.value)));
            }
            return out;
        },
        "The library's operating modes as (Python name, C++ enumerator, value) triples; what "
        "quorin.Mode is made of.");
    m.attr("__version__") = QUORIN::LibraryVersion().text;
}

// n indexes the array directly, so it must lie in 0 to 4; the vector casters pass 2, 3 or 4. The
// caller holds the GIL.
py::object vectorType(int n) {
    // Looked up once; the classes live as long as the interpreter.
    static py::object* types[5] = {};
    if (types[n] == nullptr) {
        py::module_ t = py::module_::import("quorin.types");
        // Never deleted: a static py::object would drop its reference at process exit, after the
        // interpreter has shut down.
        types[n] = new py::object(t.attr(("Vector" + std::to_string(n)).c_str()));
    }
    return *types[n];
}

}  // namespace qpy

PYBIND11_MODULE(_quorin, m) {
    m.doc() =
        "The compiled part of the quorin package: the tracker session, its records as numpy "
        "arrays, the firmware objects and the tracker controller simulator. Import `quorin`, "
        "not this module.";
    qpy::registerErrors(m);
    qpy::registerEnumerations(m);
    qpy::bindRecords(m);
    qpy::bindTracker(m);
    qpy::bindSimulator(m);
    qpy::bindCapture(m);
}
