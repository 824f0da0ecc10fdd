#include "host/report_library.h"

#include <dlfcn.h>

namespace replay {

namespace {

struct ReportExport {
    const char* name;
    void (*assign)(ReportFunctions& f, void* address);
};

template <typename T>
void assign(T& slot, void* address) {
    slot = reinterpret_cast<T>(address);
}

const ReportExport kReportExports[] = {
    {"trawlex_report_make", [](ReportFunctions& f, void* a) { assign(f.make, a); }},
    {"trawlex_report_free", [](ReportFunctions& f, void* a) { assign(f.free, a); }},
    {"trawlex_report_begin_capture", [](ReportFunctions& f, void* a) { assign(f.beginCapture, a); }},
    {"trawlex_report_frame", [](ReportFunctions& f, void* a) { assign(f.frame, a); }},
    {"trawlex_report_window", [](ReportFunctions& f, void* a) { assign(f.window, a); }},
    {"trawlex_report_finish", [](ReportFunctions& f, void* a) { assign(f.finish, a); }},
};

}  // namespace

bool ReportLibrary::load(const std::string& path, const report::Options& options, std::string& error) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        error = path + ": cannot load the report library: " + (why != nullptr ? why : "unknown error");
        return false;
    }
    for (const ReportExport& e : kReportExports) {
        void* address = dlsym(m_handle, e.name);
        if (address == nullptr) {
            error = path + ": the report library lacks the export " + e.name;
            dlclose(m_handle);
            m_handle = nullptr;
            return false;
        }
        e.assign(m_functions, address);
    }
    m_report = m_functions.make(&options);
    return true;
}

// The library stays mapped until the process ends: dcmtk's static objects go
// at exit, as they did when the program was linked with it.
ReportLibrary::~ReportLibrary() {
    if (m_report != nullptr) m_functions.free(m_report);
}

}  // namespace replay
