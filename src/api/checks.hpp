#pragma once

namespace wardline {

// Probes the installation API with GET ApiUrl + "ping"; returns when it answered "200 OK",
// else ends the run with a fatal line.
void CheckApiConnection();

// Opens a TCP connection to the log collection service (LogUrl, LogPort) within one second;
// returns when it opened, else ends the run with a fatal line.
void CheckLogPort();

}  // namespace wardline
