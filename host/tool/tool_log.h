// What pvr-host tells on standard error besides its failures: notes (off with --quiet) and, with
// --verbose, each call into the add-on and each request of its own with the time it took.
// Nothing printed here ever holds a password, a session id or a stream token.
#pragma once

#include <chrono>
#include <string>

enum class Verbosity { kQuiet, kNormal, kVerbose };

void SetVerbosity(Verbosity verbosity);
bool IsVerbose();
bool IsQuiet();

// "pvr-host: TEXT" unless --quiet.
void Note(const std::string& text);
// "pvr-host: [12.3 ms] TEXT" with --verbose only.
void Trace(const std::string& text, std::chrono::steady_clock::duration took);

// `url` with the values of secret query parameters (pass, password, sid, token) replaced.
std::string RedactUrl(const std::string& url);
