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
  # mount namespaces for a private home directory
  tls_server_test.cpp
  # mmap()ed guard pages
  xal_execute_server_test.cpp)
