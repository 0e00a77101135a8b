// A streaming-replication pair of throw-away PostgreSQL clusters for the
// multi-host tests, made and driven by tests/server/pgserver.sh (pair-*
// commands): the primary on 127.0.0.1 and a synchronous hot standby on
// 127.0.0.2, both on the same port, each with its own socket folder and log.
#ifndef OMBRIX_TESTS_SUPPORT_PAIR_H
#define OMBRIX_TESTS_SUPPORT_PAIR_H

#include <string>
#include <utility>
#include <vector>

namespace ombrix::test {

// What pair-start wrote into DIR/pair.env.
struct PairEnv {
    std::string dir;                   // the state folder given to StartPair
    int port = 0;                      // the same on both hosts
    std::string primary_host;          // 127.0.0.1
    std::string standby_host;          // 127.0.0.2
    std::string primary_datadir, standby_datadir;
    std::string primary_sockdir, standby_sockdir;
    std::string primary_log, standby_log;  // log_statement = 'all', "%m [%p] " prefix
    int primary_pid = 0, standby_pid = 0;  // the postmasters
    std::string pgbin;
    std::string superuser, password;   // the clusters' superuser and its password
    std::string db;                    // TESTDB
    std::string user, user_password;   // the md5 test role (ALICE)

    std::string psql() const { return pgbin + "/psql"; }
};

// Starts a fresh pair whose state lives in dir (any earlier pair there is
// stopped first) and waits until the standby streams synchronously. False,
// with the reason (and the script's output) in *why, when it could not.
bool StartPair(const std::string &dir, PairEnv *out, std::string *why);

// Stops the primary at once by its postmaster's pid and waits until it is
// gone; the standby keeps running, still in recovery.
bool KillPrimary(const PairEnv &pair, std::string *why);

// Promotes the standby and waits until it has left recovery.
bool Promote(const PairEnv &pair, std::string *why);

// Stops the standby; the primary first stops waiting for a synchronous
// standby, so writes on it go on committing.
bool StopStandby(const PairEnv &pair, std::string *why);

// Stops whatever runs of the pair and removes its clusters. Safe to call
// on a pair already (partly) stopped; why may be null.
bool StopPair(const PairEnv &pair, std::string *why = nullptr);

// Runs sql through psql as the superuser on host (primary_host or
// standby_host) in database db (empty: pair.db). *out gets the unaligned
// rows, fields separated by "|", rows by "\n", without the trailing newline.
bool PairQuery(const PairEnv &pair, const std::string &host, const std::string &sql, std::string *out,
               std::string *why, const std::string &db = {});

// Runs sql on host (in pair.db) about every 50 ms until it gives expected,
// for at most timeout_seconds. False, with the last answer or failure in
// *why, when it never did.
bool PairWaitFor(const PairEnv &pair, const std::string &host, const std::string &sql,
                 const std::string &expected, int timeout_seconds, std::string *why);

// Service keys, in file order.
using ServiceKeys = std::vector<std::pair<std::string, std::string>>;

// The keys of a dispatch service over the pair: host=(primary|standby),
// port, dbname, UseDispatch=1, MONITORINTERVAL=1, RETRYTIMES=30,
// RETRYINTERVAL=1, ResponseTimeout=5, ClientEncoding=UTF8.
ServiceKeys PairServiceKeys(const PairEnv &pair);

// Writes folder/sys_service.conf holding one section [section] of
// PairServiceKeys(pair) with extra applied: an extra key replaces the key
// of the same name (ASCII case ignored) in place, an empty value drops it,
// any other key is appended. Point OMBRIX_CONFDIR at folder to use it.
bool WriteServiceFile(const std::string &folder, const std::string &section, const PairEnv &pair,
                      const ServiceKeys &extra = {}, std::string *why = nullptr);

// The number of lines of the log file that contain needle; with pid > 0
// only lines of that backend (the "[pid] " of the line prefix). -1 when the
// file cannot be read.
int CountLogLines(const std::string &log, const std::string &needle, int pid = 0);

}  // namespace ombrix::test

#endif
