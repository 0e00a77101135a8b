// The dispatch monitor: one thread per process that probes every host of the
// first dispatch session, finds the master (the server not in recovery) and
// publishes the table of available addresses; the table's operations; and
// the small thread operations the monitor is built on.
#pragma once

#include <pthread.h>

#include <string>
#include <vector>

struct ThreadHandle;

// The number of a dotted IPv4 address ("10.0.0.1" is 167772161); 0 for
// anything else, so a host given by name is never found in the table.
unsigned IptoInt(const char *ip);
// The serial number of addr's entry in the published table: it changes
// whenever the address moves to another entry or comes back after being
// down. 0 when there is no table, no master, or no entry for addr.
unsigned getAvailableIPSerialNo(const char *addr);
// True when the table has a master and the first of its other entries with
// addr's address carries exactly serialNo.
bool checkAvailableIP(const char *addr, unsigned serialNo);

// Starts the process's monitor once (later calls reuse it) with one engine
// connect string per host; waits at most wait_seconds for its first complete
// pass. 0, or -1 with *why set. An interval below 1 second is read as 1. A
// probe gives up a login after XAL_MONITOR_PROBE_SECONDS and an answer after
// as long again, so a pass over n hosts that accept a connection but never
// answer takes about n times that.
int XAL_StartMonitor(const std::vector<std::string> &connStrs, int interval, int wait_seconds,
                     std::string *why);
// At library unload, before anything the monitor uses is freed: stops the
// monitor and waits (boundedly) for its thread to end; its probe connections
// go with it. The table stays published as the last pass left it. A monitor
// once stopped is not started again in the process.
void XAL_StopMonitor();
// Tells the monitor that the process is ending with its other threads gone:
// the exit handler then waits for nothing.
void XAL_ProcessEnding();

constexpr int XAL_MONITOR_PROBE_SECONDS = 5;
// The monitor thread's name, as the system shows it.
#define XAL_MONITOR_THREAD_NAME "xal-monitor"

typedef void *(*XALThreadFunc)(void *);

// A thread with default attributes running func(arg): its id, or 0 when it
// could not be created.
pthread_t _createThread(XALThreadFunc func, void *arg);
// The same, detached at once: 0 when started, else the error number.
int _createThreadAndRun(XALThreadFunc func, void *arg);
// Creates the handle's thread, under the handle's lock, only while its
// threadId is 0: 0 when created, 1 when the handle already has a thread, else
// the error number (threadId stays 0).
int createThreadex(ThreadHandle *handle, XALThreadFunc func, void *arg);
// 0, or the error number.
int _detachThread(pthread_t id);
int _joinThread(pthread_t id);
// Detach or join the handle's thread; threadId becomes 0 when that worked
// (nothing is done and ESRCH returned when it is 0).
int detachThreadex(ThreadHandle *handle);
int joinThreadex(ThreadHandle *handle);

// ---- internal: the table as one monitor pass leaves it ----

// One host's outcome in a pass, in host order: ip its address number, up
// whether its probe is connected, master whether it was taken as the master
// (at most one per pass).
struct XALMonitorProbe {
    unsigned ip;
    bool up;
    bool master;
};
// For tests, while no monitor was ever started in the process (both do
// nothing and give false otherwise): XAL_MonitorTestTable publishes a fresh
// table for `hosts` hosts (0: none) and clears the pass mark;
// XAL_MonitorTestPass applies one pass of n outcomes to it as the monitor
// does and marks a pass as complete.
bool XAL_MonitorTestTable(unsigned hosts);
bool XAL_MonitorTestPass(const XALMonitorProbe *pass, unsigned n);
// Entry idx of the published table (0: the master): false when there is no
// table or no such entry.
bool XAL_MonitorTestEntry(unsigned idx, unsigned *ip, unsigned *serial);
