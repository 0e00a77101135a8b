// The OCI-named flavour, loaded as an application would load it: its
// forwarders reach the call interface and log their entry on the engine log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ociodb.h"
#include "interface/oxal_int.h"
#include "testenv.h"

namespace {

// Loads the OCI-named shared library at run time, resolves its entry points by name and checks
// return codes, output values and log lines. The first case writes a log configuration, points the
// environment at it, loads the library, drives handles, errors and LOB calls through the pointers,
// then flushes and searches the log. Since log settings are taken at load time, that case must be
// the first user of the library in its process, or it hands itself to a fresh process. The second
// case checks attribute and parameter values, does not look at the log, and so runs with the
// library in either state.
std::string OciodbPath() {
#ifdef OMBRIX_OCIODB_PATH
    return OMBRIX_OCIODB_PATH;
#else
    return ombrix::test::getenv_or("OMBRIX_TEST_BINARY_DIR", ".") + "/libociodb.so";
#endif
}

// Callers name Fn with decltype(&OCIxxx), which takes the signature from the header without
// evaluating the expression, so the test needs no link-time reference to the library. A name the
// library does not export comes back as null, so the pointer has to be checked before it is
// called.
template <typename Fn>
Fn Sym(void *lib, const char *name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

#ifdef __linux__
// Runs the current case again in a process of its own (without the shard
// settings, which could leave it out); its output goes to out. True when the
// case passed there.
bool RunCaseInOwnProcess(const std::string &out) {
    // Read before the fork, because the names build both the child's filter and the result line
    // searched for afterwards. For the first case the filter is
    // --gtest_filter=OciFlavour.ForwardersReachTheCallInterface.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // Empties the stdio buffers before they are copied into the child, so the child starts with no
    // pending output of the parent.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and buffers inherited from the parent. The non-zero code
        // makes the parent report a failure.
        if (fd < 0) _exit(126);
        // Both streams share one file, and the duplicated descriptors survive the exec, so the new
        // program's whole output lands in out.
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        // Starts the running test binary again. The exec replaces the process image, so the new
        // program begins without the library loaded; control comes back here only when the exec
        // fails.
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    // A fork that failed gives -1 and leaves nothing to wait for, so it counts as a failed case.
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    const std::string ran = ombrix::test::read_file(out);
    // The exit code alone is not enough, as a skipped case also ends with 0. The OK line with the
    // full case name proves that it ran and passed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           ran.find(std::string("[       OK ] ") + info->test_suite_name() + "." + info->name()) !=
               std::string::npos;
}
#endif

}  // namespace

TEST(OciFlavour, ForwardersReachTheCallInterface) {
    // The library reads its log settings when it is loaded: where another
    // case of this process loaded it already, the case runs in a new one.
    ombrix::test::TempDir dir;
#ifdef __linux__
    // RTLD_NOLOAD returns a handle only if the library is already in the process, and that handle
    // adds a reference, which the dlclose gives back. In the new process the lookup finds nothing,
    // so the case goes on below instead of starting yet another process.
    if (void *loaded = dlopen(OciodbPath().c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        EXPECT_TRUE(RunCaseInOwnProcess(dir.file("case.out")))
            << ombrix::test::read_file(dir.file("case.out"));
        return;
    }
#endif
    // The stream is a temporary, destroyed at the end of this statement, so the settings are
    // flushed and closed before the library is loaded.
    std::ofstream(dir.file("sys_service.conf"))
        << "XALLog=" << dir.file("trace.log") << "\nXALLogLevel=notice\n";
    // Has to be set before dlopen. It is removed straight after so that later cases in this
    // process do not inherit a directory that goes away with dir.
    setenv("OMBRIX_CONFDIR", dir.path().c_str(), 1);
    void *lib = dlopen(OciodbPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    unsetenv("OMBRIX_CONFDIR");
    ASSERT_NE(lib, nullptr) << dlerror();

    auto envCreate = Sym<decltype(&OCIEnvCreate)>(lib, "OCIEnvCreate");
    auto handleAlloc = Sym<decltype(&OCIHandleAlloc)>(lib, "OCIHandleAlloc");
    auto handleFree = Sym<decltype(&OCIHandleFree)>(lib, "OCIHandleFree");
    auto errorGet = Sym<decltype(&OCIErrorGet)>(lib, "OCIErrorGet");
    auto rowidToChar = Sym<decltype(&OCIRowidToChar)>(lib, "OCIRowidToChar");
    auto descAlloc = Sym<decltype(&OCIDescriptorAlloc)>(lib, "OCIDescriptorAlloc");
    auto descFree = Sym<decltype(&OCIDescriptorFree)>(lib, "OCIDescriptorFree");
    // A null pointer here would crash at its first call, so the case stops before using any of
    // them.
    ASSERT_TRUE(envCreate && handleAlloc && handleFree && errorGet && rowidToChar && descAlloc &&
                descFree);
    EXPECT_EQ(dlsym(lib, "XALEnvCreate"), nullptr);  // only the OCI names are exported

    OCIEnv *env = nullptr;
    ASSERT_EQ(envCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    void *err = nullptr, *ctx = nullptr, *sess = nullptr, *lob = nullptr;
    ASSERT_EQ(handleAlloc(env, &err, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(handleAlloc(env, &ctx, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(handleAlloc(env, &sess, OCI_HTYPE_SESSION, 0, nullptr), OCI_SUCCESS);
    // The cast relies on the OCI handle being the call interface's own session structure; its hdbc
    // is already set once the handle is allocated.
    EXPECT_NE(static_cast<XALSession *>(sess)->hdbc, nullptr);
    ASSERT_EQ(descAlloc(env, &lob, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    // A null parent is refused. ctx still holds the live service context here, and the free
    // further down counts on the refused call leaving it in place.
    EXPECT_EQ(handleAlloc(nullptr, &ctx, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_INVALID_HANDLE);

    // Must come before the failing conversion below, while err has no record to give.
    EXPECT_EQ(errorGet(err, 1, nullptr, nullptr, nullptr, 0, OCI_HTYPE_ERROR), OCI_NO_DATA);
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
    XALRowid rowid{{OCI_DTYPE_ROWID}, CreateOid(4, 2147483648u)};
    text buf[16];
    // Announces 2 bytes although buf has 16, which makes the conversion fail. len works both ways:
    // 2 goes in, and 11 comes out despite the error.
    ub2 len = 2;
    EXPECT_EQ(rowidToChar(reinterpret_cast<OCIRowid *>(&rowid), buf, &len,
                          static_cast<OCIError *>(err)),
              OCI_ERROR);
    EXPECT_EQ(len, 11);
    sb4 code = 0;
    text msg[64];
    // Reads back record 1, which the failed conversion left on err.
    EXPECT_EQ(errorGet(err, 1, nullptr, &code, msg, sizeof msg, OCI_HTYPE_ERROR), OCI_SUCCESS);
    EXPECT_EQ(code, 773);
    EXPECT_STREQ(reinterpret_cast<char *>(msg), "fetched column value is NULL");

    // The client version logs as a forwarder does; OCILobRead2 and the
    // unsupported calls log at ERROR.
    auto clientVersion = Sym<decltype(&OCIClientVersion)>(lib, "OCIClientVersion");
    auto lobRead2 = Sym<decltype(&OCILobRead2)>(lib, "OCILobRead2");
    auto ping = Sym<sword (*)(...)>(lib, "OCIPing");
    auto ocon = Sym<sword (*)(...)>(lib, "ocon");
    ASSERT_TRUE(clientVersion && lobRead2 && ping && ocon);
    clientVersion(nullptr, nullptr, nullptr, nullptr, nullptr);
    ub8 amount = 0;
    // The result is not looked at; the call is made for its log line, checked at the end.
    lobRead2(nullptr, static_cast<OCIError *>(err), nullptr, &amount, nullptr, 1, buf, sizeof buf,
             0, nullptr, nullptr, 0, 0);
    EXPECT_EQ(ping(nullptr, err, 0), -1);
    EXPECT_EQ(ocon(nullptr), -1);

    // Everything allocated from the environment is released before the environment itself.
    EXPECT_EQ(descFree(lob, OCI_DTYPE_LOB), OCI_SUCCESS);
    EXPECT_EQ(handleFree(sess, OCI_HTYPE_SESSION), OCI_SUCCESS);
    EXPECT_EQ(handleFree(ctx, OCI_HTYPE_SVCCTX), OCI_SUCCESS);
    EXPECT_EQ(handleFree(err, OCI_HTYPE_ERROR), OCI_SUCCESS);
    EXPECT_EQ(handleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
    // The library stays loaded, as in an application: its process-wide records
    // live until exit. Its log stream is flushed with every other one.
    fflush(nullptr);

    const std::string log = ombrix::test::read_file(dir.file("trace.log"));
    // The search text runs from the level to the line end, as in "#NOTICE#:oociapi-OCIEnvCreate:
    // entering...", so a name logged at another level does not match.
    for (const char *name : {"OCIEnvCreate", "OCIHandleAlloc", "OCIDescriptorAlloc",
                             "OCIErrorGet", "OCIRowidToChar", "OCIDescriptorFree",
                             "OCIHandleFree"})
        EXPECT_NE(log.find(std::string("#NOTICE#:oociapi-") + name + ": entering...\n"),
                  std::string::npos)
            << name;
    const std::pair<const char *, const char *> levels[] = {{"NOTICE", "OCIClientVersion"},
                                                            {"ERROR", "OCILobRead2"},
                                                            {"ERROR", "OCIPing"},
                                                            {"ERROR", "ocon"}};
    for (const auto &[level, name] : levels)
        EXPECT_NE(log.find(std::string("#") + level + "#:oociapi-" + name + ": entering...\n"),
                  std::string::npos)
            << name;
}

// The OCI flavour's three calls give what the call interface gives.
TEST(OciFlavour, AttributeForwardersGiveTheCallInterfacesValues) {
    // Loaded already by the test above when both run in one process.
    void *lib = dlopen(OciodbPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    // The case sets no configuration directory of its own, so it makes no claim about the log.
    ASSERT_NE(lib, nullptr) << dlerror();
    auto envCreate = reinterpret_cast<decltype(&OCIEnvCreate)>(dlsym(lib, "OCIEnvCreate"));
    auto handleAlloc = reinterpret_cast<decltype(&OCIHandleAlloc)>(dlsym(lib, "OCIHandleAlloc"));
    auto handleFree = reinterpret_cast<decltype(&OCIHandleFree)>(dlsym(lib, "OCIHandleFree"));
    auto descAlloc = reinterpret_cast<decltype(&OCIDescriptorAlloc)>(dlsym(lib, "OCIDescriptorAlloc"));
    auto descFree = reinterpret_cast<decltype(&OCIDescriptorFree)>(dlsym(lib, "OCIDescriptorFree"));
    auto attrSet = reinterpret_cast<decltype(&OCIAttrSet)>(dlsym(lib, "OCIAttrSet"));
    auto attrGet = reinterpret_cast<decltype(&OCIAttrGet)>(dlsym(lib, "OCIAttrGet"));
    auto paramGet = reinterpret_cast<decltype(&OCIParamGet)>(dlsym(lib, "OCIParamGet"));
    ASSERT_TRUE(envCreate && handleAlloc && handleFree && descAlloc && descFree && attrSet && attrGet && paramGet);

    OCIEnv *env = nullptr;
    ASSERT_EQ(envCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
    void *err = nullptr, *param = nullptr;
    ASSERT_EQ(handleAlloc(env, &err, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(descAlloc(env, &param, OCI_DTYPE_PARAM, 0, nullptr), OCI_SUCCESS);
    ub2 size = 65534;
    ASSERT_EQ(attrSet(param, OCI_DTYPE_PARAM, &size, 0, OCI_ATTR_DATA_SIZE, static_cast<OCIError *>(err)), 0);
    char name[] = "EMPNO";
    // The size passed is 0, so the length comes from the terminator: EMPNO is read back below with
    // a length of 5.
    ASSERT_EQ(attrSet(param, OCI_DTYPE_PARAM, name, 0, OCI_ATTR_NAME, static_cast<OCIError *>(err)), 0);
    ub2 got = 0;
    ub4 len = 0;
    ASSERT_EQ(attrGet(param, OCI_DTYPE_PARAM, &got, &len, OCI_ATTR_DATA_SIZE, static_cast<OCIError *>(err)), 0);
    // 65534 went in and 8000 comes out, so the value read is not simply the one set. The length
    // reported is that of the ub2, 2 bytes.
    EXPECT_EQ(got, 8000);
    EXPECT_EQ(len, 2u);
    const char *text = nullptr;
    // A text attribute comes back as a pointer with its length in len, not as a copy into a
    // caller's buffer, and it is compared while the descriptor is still allocated.
    ASSERT_EQ(attrGet(param, OCI_DTYPE_PARAM, &text, &len, OCI_ATTR_NAME, static_cast<OCIError *>(err)), 0);
    EXPECT_STREQ(text, "EMPNO");
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(attrGet(nullptr, OCI_DTYPE_PARAM, &got, &len, OCI_ATTR_DATA_SIZE, nullptr), OCI_INVALID_HANDLE);
    void *self = nullptr;
    // Asked for position 1 of an error handle, the call gives back that same handle.
    ASSERT_EQ(paramGet(err, OCI_HTYPE_ERROR, static_cast<OCIError *>(err), &self, 1), 0);
    EXPECT_EQ(self, err);

    descFree(param, OCI_DTYPE_PARAM);
    handleFree(err, OCI_HTYPE_ERROR);
    handleFree(env, OCI_HTYPE_ENV);
}
