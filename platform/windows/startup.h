// Start of the database server on this machine when a connection that allows
// it (AutoStartup) finds none to talk to.
#pragma once

struct ConnInfo;

// Starts "<bin_dir>/ombrix.exe" against data_dir with the transport of
// ci->conn_mode switched on, then makes trial connections with a copy of ci
// (no start-up, no shut-down request) until one succeeds or the server
// answers with something other than "cannot connect". 0: the server is there
// to be connected to (or answered otherwise); -1: nothing could be started,
// a setting cannot go on a command line, the process ended, or it did not
// accept a connection in time. The started server is never stopped here and
// ci is left as it was.
int StartupOmbrix(ConnInfo *ci);
