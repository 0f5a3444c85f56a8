// The extension module quorin._quorin: the failure translation, the vector
// types, and the parts (records, tracker, firmware objects, simulator).
#include "binding.h"

namespace qpy {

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

void registerErrors(py::module_& m) {
    m.def(
        "error_code_name",
        [](int code) {
            return std::string(QUORIN::ErrorCodeName(static_cast<QUORIN::ERRORCODE>(code)));
        },
        py::arg("code"), "The library's name of a failure code (\"TIMEOUT\", \"NOT_OPEN\", ...).");
    // An exception of another type leaves the try block again, which is how pybind11 passes it on
    // to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const CallFailed& e) {
            // Looked up when an error is raised, so importing the extension does not need
            // quorin.errors.
            py::object cls = py::module_::import("quorin.errors").attr("Error");
            py::object err =
                cls(e.call, static_cast<int>(e.code), QUORIN::ErrorCodeName(e.code), e.message);
            PyErr_SetObject(cls.ptr(), err.ptr());
        }
    });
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
    qpy::bindRecords(m);
    qpy::bindTracker(m);
    qpy::bindSimulator(m);
    qpy::bindCapture(m);
}
