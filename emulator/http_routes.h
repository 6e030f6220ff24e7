// The stand-in's HTTP face: which path does what, and the log line of every request.
#pragma once

namespace httplib {
class Server;
}
class EmulatorState;

void InstallRoutes(httplib::Server& server, EmulatorState& state);

// Parts of it, each in a file of its own.
void InstallApiRoute(httplib::Server& server, EmulatorState& state);
void InstallStreamRoute(httplib::Server& server, EmulatorState& state);
void InstallControlRoute(httplib::Server& server, EmulatorState& state);
