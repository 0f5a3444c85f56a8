// The command line of every program of the project, through one parser
// (CLI11): --help and --version everywhere, and the same short error for an
// unknown option, a missing value, a value that is not a number or one out of
// range: "PROGRAM: what was wrong", then where the usage is, exit status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The range check of every floating-point option: [min, max], and never NaN
// or an infinity. CLI::Range alone lets NaN through (no comparison with it is
// ever true), and a NaN share or duration would then be taken as a value.
// The text is read as strtod reads it, so "nan", "NaN", "inf", "-infinity"
// and a value too large for a double ("1e999") are all refused by name:
// "not a finite number: TEXT".
inline CLI::Validator finiteRange(double min, double max) {
    const CLI::Range range(min, max);
    CLI::Validator v(
        [range](std::string& text) -> std::string {
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
            if (end != text.c_str() && *end == '\0' && !std::isfinite(d)) {
                return "not a finite number: " + text;
            }
            return range(text);
        },
        range.get_description());
    return v;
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
