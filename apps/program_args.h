// The command line of every program of the project, through one parser
// (CLI11): --help and --version everywhere, and the same short error for an
// unknown option, a missing value, a value that is not a number or one out of
// range: "PROGRAM: what was wrong", then where the usage is, exit status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace progargs {

// --version prints "NAME VERSION"; --help the options (CLI11's own).
inline void standard(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + QUORIN_VERSION,
                         "print the version and exit");
}

// Parses; -1 when the program goes on, else the exit status: 0 after --help
// or --version (printed on standard output), 2 after an error (one line on
// standard error, and where the usage is).
inline int parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", app.get_name().c_str(), QUORIN_VERSION);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\nusage: %s --help\n", app.get_name().c_str(), e.what(),
                     app.get_name().c_str());
        return 2;
    }
    return -1;
}

}  // namespace progargs
