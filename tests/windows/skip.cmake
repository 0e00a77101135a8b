# The ordinary test folders that a Windows build runs, and the files of them
# it leaves out, each for its reason. Read by tests/CMakeLists.txt.

# dispatch/ makes primary and standby clusters of its own and kills them
# under the tests; server/ checks the Linux fixture itself (its Unix socket).
set(OMBRIX_WINDOWS_TEST_DIRS connection interface convert statement catalog wire)

# Child processes made by fork() and read through poll() on pipes.
set(OMBRIX_WINDOWS_SKIP_connection environ_test.cpp logging_test.cpp
  # socketpair() and a non-blocking Unix file descriptor as the peer
  lzg_socket_test.cpp
  # the loaded library's file names under /proc and fork()ed loads
  startup_test.cpp)
set(OMBRIX_WINDOWS_SKIP_interface
  # fork()ed children that watch the monitor thread
  monitor_table_thread_test.cpp)
# socketpair() peers with fcntl() non-blocking switches.
set(OMBRIX_WINDOWS_SKIP_convert params_test.cpp)
set(OMBRIX_WINDOWS_SKIP_statement fetch_test.cpp)
set(OMBRIX_WINDOWS_SKIP_wire describe_test.cpp extended_test.cpp query_exchange_test.cpp
  # Unix-domain sockets and poll() on descriptors
  socket_test.cpp
  # the fault-injecting relay (tests/support/fault_proxy.cpp): POSIX sockets and poll()
  logon_faults_server_test.cpp reply_notice_server_test.cpp
  # mount namespaces for a private home directory
  tls_server_test.cpp
  # mmap()ed guard pages
  xal_execute_server_test.cpp
  # The scripted peer (Linux Python) started by the test itself: Wine starts
  # a Linux program without a process handle or its output, so the test
  # cannot wait for it or read what it reports.
  connect_peer_test.cpp lzg_peer_test.cpp xal_dirpath_peer_test.cpp)

# Cases of the remaining files that stay out of the Windows builds, as a
# GoogleTest filter: each starts a front of its own or psql and reads its
# output (as above).
string(JOIN ":" OMBRIX_WINDOWS_FILTER_wire
  "-QueryServer.MillionRowsOfMixedTypesMatchPsql"
  "PostConnectFront.*"
  "LogonServer.LogonAndLogoff"
  "LogonServer.RefusedLogonLeavesNoContext"
  "ConnectFront.Sha512AsV8R6"
  "ConnectServer.PasswordWithSemicolonLogsInAndAddsNoKeyword"
  "ConnectServer.CancelFromAnotherThreadReachesTheServer")
