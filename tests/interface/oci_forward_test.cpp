// The OCI flavour against the XAL flavour, each loaded as an application
// loads it: every forwarder gives the result its XAL function gives for the
// same arguments, the unsupported functions fail without touching anything,
// and attribute codes the call interface does not know are answered, on the
// OCI names, exactly as the XAL names answer them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ociodb.h"
#include "testenv.h"

namespace {

#define FORWARDED(X)                                                                               \
    X(AttrGet)                                                                                     \
    X(AttrSet) X(BindArrayOfStruct) X(BindByName) X(BindByPos) X(BindDynamic) X(CloseSvcSocket) X( \
        DateAssign) X(DateGetDate) X(DateGetTime) X(DateSetDate) X(DateSetTime) X(DateSysDate)     \
        X(DateTimeAssign) X(DateTimeConstruct) X(DateTimeFromText) X(DateTimeGetDate) X(           \
            DateTimeGetTime) X(DateTimeSysTimeStamp) X(DateTimeToText) X(DefineArrayOfStruct)      \
            X(DefineByPos) X(DescribeAny) X(DescriptorAlloc) X(DescriptorFree) X(                  \
                DirPathColArrayEntrySet) X(DirPathColArrayReset) X(DirPathColArrayToStream)        \
                X(DirPathDataSave) X(DirPathFinish) X(DirPathFlushRow) X(DirPathLoadStream) X(     \
                    DirPathPrepare) X(DirPathStreamReset) X(DurationBegin) X(DurationEnd)          \
                    X(EnvCreate) X(EnvInit) X(ErrorGet) X(HandleAlloc) X(HandleFree) X(            \
                        Initialize) X(IntervalAdd) X(IntervalAssign) X(IntervalFromText)           \
                        X(IntervalGetDaySecond) X(IntervalGetYearMonth) X(IntervalSetDaySecond) X( \
                            IntervalSetYearMonth) X(IntervalToText) X(LobAppend) X(LobAssign)      \
                            X(LobCharSetForm) X(LobCharSetId) X(LobClose) X(LobCopy) X(            \
                                LobCreateTemporary) X(LobDisableBuffering) X(LobEnableBuffering)   \
                                X(LobErase) X(LobFlushBuffer) X(LobFreeTemporary) X(               \
                                    LobGetLength) X(LobIsEqual) X(LobIsOpen) X(LobIsTemporary)     \
                                    X(LobLocatorIsInit) X(LobOpen) X(LobRead) X(LobTrim) X(        \
                                        LobWrite) X(Logoff) X(Logon) X(NumberAdd) X(NumberAssign)  \
                                        X(NumberDiv) X(NumberFromInt) X(NumberFromReal)            \
                                            X(NumberFromText) X(NumberIsInt) X(NumberMod) X(       \
                                                NumberMul) X(NumberToInt) X(NumberToReal)          \
                                                X(NumberToText) X(ParamGet) X(RowidToChar) X(      \
                                                    ServerAttach) X(ServerDetach) X(ServerVersion) \
                                                    X(SessionBegin) X(SessionEnd) X(StmtExecute)   \
                                                        X(StmtFetch) X(StmtFetch2)                 \
                                                            X(StmtGetBindInfo) X(StmtGetPieceInfo) \
                                                                X(StmtPrepare) X(StmtSetPieceInfo) \
                                                                    X(TransCommit) X(TransDetach)  \
                                                                        X(TransPrepare)            \
                                                                            X(TransRollback)       \
                                                                                X(TransStart)

// Same signature on both names, checked by the compiler.
#define SAME_TYPE(suffix)                                                         \
    static_assert(std::is_same_v<decltype(&OCI##suffix), decltype(&XAL##suffix)>, \
                  "OCI" #suffix " and XAL" #suffix " differ in signature");
FORWARDED(SAME_TYPE)
#undef SAME_TYPE

std::string LibraryPath(const char *built, const char *file) {
    if (built && *built) return built;
    return ombrix::test::getenv_or("OMBRIX_TEST_BINARY_DIR", ".") + "/" + file;
}

// One loaded flavour: an environment, an error handle and a service context
// made through its own names, and zeroed scratch memory that every other
// pointer argument of a call points into (a slice per argument).
// The calls below run with scratch for every out-argument: what a creating
// call makes (an environment, an error handle per call) lands in scratch and
// cannot be freed by the test. The leak checker of the sanitizer build is
// paused while they run; the library's own freeing is checked elsewhere.
struct LeakCheckPause {
#ifdef __SANITIZE_ADDRESS__
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    LeakCheckPause() {}
    ~LeakCheckPause() {}
#endif
};

struct Flavour {
    static constexpr size_t kSlice = 1024;
    static constexpr size_t kSlices = 16;

    void *lib = nullptr;
    std::string prefix;
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCISvcCtx *svc = nullptr;
    // Handles and descriptors that need no server, made once for the calls.
    XALSession *session = nullptr;
    XALStmt *stmt = nullptr;
    XALServer *server = nullptr;
    XALTrans *trans = nullptr;
    XALDescribe *describe = nullptr;
    XALParam *param = nullptr;
    XALLobLocator *lob = nullptr;
    XALInterval *interval = nullptr;
    XALDateTime *timestamp = nullptr;
    alignas(16) std::array<unsigned char, kSlice * kSlices> scratch{};

    template <typename Fn>
    Fn Sym(const char *suffix) const {
        return reinterpret_cast<Fn>(dlsym(lib, (prefix + suffix).c_str()));
    }

    bool Open(const std::string &path, const char *name_prefix) {
        const LeakCheckPause pause;
        prefix = name_prefix;
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto envCreate = Sym<decltype(&XALEnvCreate)>("EnvCreate");
        auto handleAlloc = Sym<decltype(&XALHandleAlloc)>("HandleAlloc");
        if (!envCreate || !handleAlloc) return false;
        if (envCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0)
            return false;
        void *h = nullptr;
        if (handleAlloc(env, &h, XAL_HTYPE_ERROR, 0, nullptr) != 0) return false;
        err = static_cast<OCIError *>(h);
        if (handleAlloc(env, &h, XAL_HTYPE_SVCCTX, 0, nullptr) != 0) return false;
        svc = static_cast<OCISvcCtx *>(h);
        auto descAlloc = Sym<decltype(&XALDescriptorAlloc)>("DescriptorAlloc");
        auto handle = [&](auto *&out, ub4 type) {
            void *p = nullptr;
            const bool ok = handleAlloc(env, &p, type, 0, nullptr) == 0 && p;
            out = static_cast<std::remove_reference_t<decltype(out)>>(p);
            return ok;
        };
        auto descriptor = [&](auto *&out, ub4 type) {
            void *p = nullptr;
            const bool ok = descAlloc(env, &p, type, 0, nullptr) == 0 && p;
            out = static_cast<std::remove_reference_t<decltype(out)>>(p);
            return ok;
        };
        return handle(session, XAL_HTYPE_SESSION) && handle(stmt, XAL_HTYPE_STMT) &&
               handle(server, XAL_HTYPE_SERVER) && handle(trans, XAL_HTYPE_TRANS) &&
               handle(describe, XAL_HTYPE_DESCRIBE) && descriptor(param, XAL_DTYPE_PARAM) &&
               descriptor(lob, XAL_DTYPE_LOB) && descriptor(interval, XAL_DTYPE_INTERVAL_DS) &&
               descriptor(timestamp, XAL_DTYPE_TIMESTAMP);
    }

    // A new error handle in place of err, so that no record of an earlier
    // call is read as this one's.
    bool FreshError() {
        void *h = nullptr;
        if (Sym<decltype(&XALHandleAlloc)>("HandleAlloc")(env, &h, XAL_HTYPE_ERROR, 0, nullptr) !=
            0)
            return false;
        err = static_cast<OCIError *>(h);
        return true;
    }

    // The first error record of err, as "code: text", or "" when there is none.
    std::string Record() const {
        auto errorGet = Sym<decltype(&XALErrorGet)>("ErrorGet");
        sb4 code = 0;
        text buf[512] = {};
        if (errorGet(err, 1, nullptr, &code, buf, sizeof buf, XAL_HTYPE_ERROR) != 0) return "";
        return std::to_string(code) + ": " + reinterpret_cast<const char *>(buf);
    }
};

// The argument a call gets in position I: the flavour's own handle or
// descriptor of the type asked for (none for binds, defines, ROWIDs and
// direct-path handles); no callback; a slice of scratch for every other pointer; zero for
// every number.
template <typename T, size_t I>
T Arg(Flavour &f) {
    static_assert(I < Flavour::kSlices);
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_same_v<Pointee, XALEnv>)
            return f.env;
        else if constexpr (std::is_same_v<Pointee, XALError>)
            return f.err;
        else if constexpr (std::is_same_v<Pointee, XALSvcCtx>)
            return f.svc;
        else if constexpr (std::is_same_v<Pointee, XALSession>)
            return f.session;
        else if constexpr (std::is_same_v<Pointee, XALStmt>)
            return f.stmt;
        else if constexpr (std::is_same_v<Pointee, XALServer>)
            return f.server;
        else if constexpr (std::is_same_v<Pointee, XALTrans>)
            return f.trans;
        else if constexpr (std::is_same_v<Pointee, XALDescribe>)
            return f.describe;
        else if constexpr (std::is_same_v<Pointee, XALParam>)
            return f.param;
        else if constexpr (std::is_same_v<Pointee, XALLobLocator>)
            return f.lob;
        else if constexpr (std::is_same_v<Pointee, XALInterval>)
            return f.interval;
        else if constexpr (std::is_same_v<Pointee, XALDateTime>)
            return f.timestamp;
        else if constexpr (std::is_function_v<Pointee> || std::is_same_v<Pointee, XALBind> ||
                           std::is_same_v<Pointee, XALDefine> ||
                           std::is_same_v<Pointee, XALRowid> ||
                           std::is_same_v<Pointee, XALDirPathCtx> ||
                           std::is_same_v<Pointee, XALDirPathColArray> ||
                           std::is_same_v<Pointee, XALDirPathStream>)
            return nullptr;
        else
            return reinterpret_cast<T>(f.scratch.data() + I * Flavour::kSlice);
    } else {
        return T{};
    }
}

struct Outcome {
    long long result = 0;
    std::string record;
    std::vector<unsigned char> scratch;
};

template <typename R, typename... A, size_t... I>
Outcome CallWith(R (*fn)(A...), Flavour &f, std::index_sequence<I...>) {
    const LeakCheckPause pause;
    f.scratch.fill(0);
    Outcome out;
    if (!f.FreshError()) ADD_FAILURE() << "no error handle";
    if constexpr (std::is_void_v<R>) {
        fn(Arg<A, I>(f)...);
    } else {
        out.result = static_cast<long long>(fn(Arg<A, I>(f)...));
    }
    out.record = f.Record();
    out.scratch.assign(f.scratch.begin(), f.scratch.end());
    return out;
}

struct Forwarder {
    const char *suffix;
    Outcome (*call)(Flavour &);
};

template <typename R, typename... A>
Outcome CallAll(R (*fn)(A...), Flavour &f) {
    return CallWith(fn, f, std::index_sequence_for<A...>{});
}

#define FORWARDER_CASE(suffix)                                                    \
    Forwarder{#suffix, [](Flavour &f) {                                           \
                  auto fn = f.Sym<decltype(&XAL##suffix)>(#suffix);               \
                  if (!fn) {                                                      \
                      ADD_FAILURE() << f.prefix << #suffix << " is not exported"; \
                      return Outcome{};                                           \
                  }                                                               \
                  return CallAll(fn, f);                                          \
              }},
const Forwarder kTable[] = {FORWARDED(FORWARDER_CASE)};
#undef FORWARDER_CASE

// The table in the order it is called: the calls that end a session, detach,
// close or free come last, so that the others meet live handles.
std::vector<Forwarder> CallOrder() {
    static const std::set<std::string> ending = {"CloseSvcSocket", "DescriptorFree", "HandleFree",
                                                 "Logoff",         "ServerDetach",   "SessionEnd",
                                                 "TransDetach"};
    std::vector<Forwarder> order(std::begin(kTable), std::end(kTable));
    std::stable_partition(order.begin(), order.end(),
                          [&](const Forwarder &f) { return !ending.count(f.suffix); });
    return order;
}

// The calls whose first argument is any handle, each called once more with a
// handle of a type it takes and codes it knows, so that a success, the value
// delivered and the error record of a failure are compared too.
template <typename Fn>
Fn Sym(Flavour &f, const char *suffix) {
    return f.Sym<Fn>(suffix);
}
unsigned char *Slice(Flavour &f, size_t i) { return f.scratch.data() + i * Flavour::kSlice; }

Outcome Finish(Flavour &f, long long result) {
    Outcome out;
    out.result = result;
    out.record = f.Record();
    out.scratch.assign(f.scratch.begin(), f.scratch.end());
    return out;
}

const Forwarder kOnKnownHandles[] = {
    {"AttrGet",
     [](Flavour &f) {
         f.scratch.fill(0);
         f.FreshError();
         auto get = Sym<decltype(&XALAttrGet)>(f, "AttrGet");
         auto *size = reinterpret_cast<ub4 *>(Slice(f, 1));
         long long rc =
             get(f.stmt, XAL_HTYPE_STMT, Slice(f, 0), size, XAL_ATTR_PREFETCH_ROWS, f.err);
         rc = rc * 10 + get(f.stmt, XAL_HTYPE_STMT, Slice(f, 2), size, XAL_ATTR_ROW_COUNT, f.err);
         rc = rc * 10 + get(f.param, XAL_DTYPE_PARAM, Slice(f, 3), size, XAL_ATTR_DATA_TYPE, f.err);
         rc = rc * 10 + get(f.svc, XAL_HTYPE_STMT, Slice(f, 4), size, XAL_ATTR_ROW_COUNT, f.err);
         return Finish(f, rc);
     }},
    {"AttrSet",
     [](Flavour &f) {
         f.scratch.fill(0);
         f.FreshError();
         auto set = Sym<decltype(&XALAttrSet)>(f, "AttrSet");
         auto get = Sym<decltype(&XALAttrGet)>(f, "AttrGet");
         ub4 rows = 33;
         long long rc =
             set(f.stmt, XAL_HTYPE_STMT, &rows, sizeof rows, XAL_ATTR_PREFETCH_ROWS, f.err);
         rc = rc * 10 +
              get(f.stmt, XAL_HTYPE_STMT, Slice(f, 0), nullptr, XAL_ATTR_PREFETCH_ROWS, f.err);
         const char name[] = "COLUMN_A";
         rc = rc * 10 +
              set(f.param, XAL_DTYPE_PARAM, const_cast<char *>(name), 8, XAL_ATTR_NAME, f.err);
         rc = rc * 10 + set(f.stmt, XAL_HTYPE_STMT, nullptr, 4, XAL_ATTR_PREFETCH_ROWS, f.err);
         return Finish(f, rc);
     }},
    {"ParamGet",
     [](Flavour &f) {
         f.scratch.fill(0);
         f.FreshError();
         auto paramGet = Sym<decltype(&XALParamGet)>(f, "ParamGet");
         void *pd = nullptr;
         long long rc = paramGet(f.stmt, XAL_HTYPE_STMT, f.err, &pd, 1);
         rc = rc * 10 + paramGet(f.stmt, XAL_HTYPE_STMT, f.err, &pd, 0);
         return Finish(f, rc);
     }},
    {"ErrorGet",
     [](Flavour &f) {
         f.scratch.fill(0);
         f.FreshError();
         // A record to read: a parameter position no statement has.
         void *pd = nullptr;
         Sym<decltype(&XALParamGet)>(f, "ParamGet")(f.stmt, XAL_HTYPE_STMT, f.err, &pd, 0);
         auto errorGet = Sym<decltype(&XALErrorGet)>(f, "ErrorGet");
         long long rc = errorGet(f.err, 1, Slice(f, 0), reinterpret_cast<sb4 *>(Slice(f, 1)),
                                 Slice(f, 2), 100, XAL_HTYPE_ERROR);
         rc = rc * 1000 + errorGet(f.err, 2, nullptr, reinterpret_cast<sb4 *>(Slice(f, 3)),
                                   Slice(f, 4), 100, XAL_HTYPE_ERROR);
         return Finish(f, rc);
     }},
};

// The calls that hand back a new handle write its address into scratch: the
// two flavours' addresses differ, so there only the result and the error
// record are compared.
const std::set<std::string> kWritesAddress = {"EnvCreate", "EnvInit", "HandleAlloc",
                                              "DescriptorAlloc"};

// The names of one section of the export list (from its heading to the next).
std::vector<std::string> ExportSection(const std::string &heading) {
    std::ifstream in(ombrix::test::getenv_or("OMBRIX_TEST_SOURCE_DIR", ".") +
                     "/tests/oci_exports.txt");
    std::vector<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) == 0) {
            inside = line.find(heading) != std::string::npos;
            continue;
        }
        if (inside && !line.empty()) names.push_back(line);
    }
    return names;
}

class OciFacade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        oci_ = new Flavour;
        xal_ = new Flavour;
#ifndef OMBRIX_OCIODB_PATH
#define OMBRIX_OCIODB_PATH ""
#endif
#ifndef OMBRIX_XALODB_PATH
#define OMBRIX_XALODB_PATH ""
#endif
        opened_ = oci_->Open(LibraryPath(OMBRIX_OCIODB_PATH, "libociodb.so"), "OCI") &&
                  xal_->Open(LibraryPath(OMBRIX_XALODB_PATH, "libxalodb.so"), "XAL");
    }
    // Unloaded again: another suite loads the OCI flavour with log settings
    // of its own, read only when the library is loaded.
    static void TearDownTestSuite() {
        for (Flavour *f : {oci_, xal_}) {
            if (!f->lib) continue;
            // The environment takes its handles and descriptors with it.
            auto handleFree = f->Sym<decltype(&XALHandleFree)>("HandleFree");
            if (f->env && handleFree) handleFree(f->env, XAL_HTYPE_ENV);
            dlclose(f->lib);
        }
        delete oci_;
        delete xal_;
        oci_ = xal_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(opened_) << dlerror(); }

    static Flavour *oci_;
    static Flavour *xal_;
    static bool opened_;
};

Flavour *OciFacade::oci_ = nullptr;
Flavour *OciFacade::xal_ = nullptr;
bool OciFacade::opened_ = false;

TEST_F(OciFacade, EveryForwarderAnswersAsItsXalFunction) {
    std::set<std::string> covered;
    std::vector<Forwarder> calls(std::begin(kOnKnownHandles), std::end(kOnKnownHandles));
    const std::vector<Forwarder> order = CallOrder();
    calls.insert(calls.end(), order.begin(), order.end());
    for (const Forwarder &f : calls) {
        SCOPED_TRACE(f.suffix);
        covered.insert(f.suffix);
        const Outcome viaOci = f.call(*oci_);
        const Outcome viaXal = f.call(*xal_);
        EXPECT_EQ(viaOci.result, viaXal.result);
        EXPECT_EQ(viaOci.record, viaXal.record);
        if (!kWritesAddress.count(f.suffix)) {
            EXPECT_TRUE(viaOci.scratch == viaXal.scratch);
        }
    }
    // Every forwarder of the export list is in the table above, OCILobRead2
    // aside (its own test below).
    const auto listed = ExportSection("forward");
    EXPECT_EQ(listed.size(), 105u);
    for (const std::string &name : listed) {
        if (name == "OCILobRead2") continue;
        EXPECT_TRUE(covered.count(name.substr(3))) << name;
    }
}

TEST_F(OciFacade, LobRead2PassesItsAmountsOnAs32BitValues) {
    auto read2 = oci_->Sym<decltype(&OCILobRead2)>("LobRead2");
    auto read = xal_->Sym<decltype(&XALLobRead)>("LobRead");
    ASSERT_TRUE(read2 && read);
    char buf[16];
    ub8 wide = (ub8{1} << 32) + 7;  // cut to the largest 32-bit amount
    ub4 narrow = 0xFFFFFFFFu;
    const sword viaOci = read2(oci_->svc, oci_->err, nullptr, &wide, nullptr, 1, buf, ub8{1} << 40,
                               0, nullptr, nullptr, 0, 0);
    const sword viaXal =
        read(xal_->svc, xal_->err, nullptr, &narrow, 1, buf, 0xFFFFFFFFu, nullptr, nullptr, 0, 0);
    EXPECT_EQ(viaOci, viaXal);
    EXPECT_EQ(oci_->Record(), xal_->Record());
    EXPECT_EQ(wide, ub8{narrow});  // written back whole, no stale high half

    // An offset no 32-bit offset can name lies beyond the end of every LOB:
    // answered as XALLobRead answers the last 32-bit offset (never from a
    // wrapped-around one), with the handles checked and no record left over
    // from an earlier call.
    const struct {
        const char *what;
        bool handles;
    } cases[] = {{"no handles", false}, {"the suite's handles", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(oci_->FreshError() && xal_->FreshError());
        // A record on both error handles first: offset 0 names no byte.
        ub8 amount = 4;
        ub4 amount32 = 4;
        read2(oci_->svc, oci_->err, oci_->lob, &amount, nullptr, 0, buf, sizeof buf, 0, nullptr,
              nullptr, 0, 0);
        read(xal_->svc, xal_->err, xal_->lob, &amount32, 0, buf, sizeof buf, nullptr, nullptr, 0, 0);
        const sword o = read2(c.handles ? oci_->svc : nullptr, oci_->err,
                              c.handles ? oci_->lob : nullptr, &amount, nullptr, (ub8{1} << 32) + 1,
                              buf, sizeof buf, 0, nullptr, nullptr, 0, 0);
        const sword x = read(c.handles ? xal_->svc : nullptr, xal_->err,
                             c.handles ? xal_->lob : nullptr, &amount32, 0xFFFFFFFFu, buf,
                             sizeof buf, nullptr, nullptr, 0, 0);
        EXPECT_EQ(o, x);
        EXPECT_EQ(amount, ub8{amount32});
        EXPECT_EQ(oci_->Record(), xal_->Record());
    }
}

TEST_F(OciFacade, ClientVersionIs8_0_0_0_0) {
    auto version = oci_->Sym<decltype(&OCIClientVersion)>("ClientVersion");
    ASSERT_NE(version, nullptr);
    sword v[5] = {-1, -1, -1, -1, -1};
    version(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(std::vector<sword>(v, v + 5), (std::vector<sword>{8, 0, 0, 0, 0}));
    version(nullptr, nullptr, nullptr, nullptr, nullptr);  // nothing asked, nothing written
}

// Each unsupported name fails, writes nothing through the pointers it is
// given and leaves no error record.
TEST_F(OciFacade, UnsupportedFunctionsFailAndTouchNothing) {
    const auto oci = ExportSection("OCI functions accepted but not supported");
    const auto legacy = ExportSection("Version-7 calls accepted but not supported");
    ASSERT_EQ(oci.size(), 117u);
    ASSERT_EQ(legacy.size(), 28u);
    const std::set<std::string> allOnes = {"OCIStringPtr", "ociepacm", "ociepmsg"};
    const std::set<std::string> nothing = {"OCIRefClear", "sqllda", "sqlld2"};
    ASSERT_TRUE(oci_->FreshError());
    std::vector<std::string> names = oci;
    names.insert(names.end(), legacy.begin(), legacy.end());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        void *sym = dlsym(oci_->lib, name.c_str());
        ASSERT_NE(sym, nullptr);
        unsigned char area[64];
        std::memset(area, 0x5A, sizeof area);
        ub4 number = 77;
        if (nothing.count(name)) {
            reinterpret_cast<void (*)(...)>(sym)(area, oci_->err, &number, area, 3);
        } else if (allOnes.count(name)) {
            const auto result =
                reinterpret_cast<std::uintptr_t (*)(...)>(sym)(area, oci_->err, &number, area, 3);
            EXPECT_EQ(result, ~std::uintptr_t{0});
        } else {
            EXPECT_EQ(reinterpret_cast<sword (*)(...)>(sym)(oci_->svc, oci_->err, area, &number, 3),
                      -1);
        }
        EXPECT_TRUE(
            std::all_of(area, area + sizeof area, [](unsigned char c) { return c == 0x5A; }));
        EXPECT_EQ(number, 77u);
        EXPECT_EQ(oci_->Record(), "");
    }
}

// Attribute codes an application may pass that the call interface does not
// know, on a statement and on a parameter descriptor: the OCI names answer
// exactly as the XAL names do, write nothing beyond what those write, and
// survive a null value or size pointer.
TEST_F(OciFacade, UnknownAttributeCodesAnswerAsTheXalNames) {
    struct Targets {
        void *stmt = nullptr;
        void *param = nullptr;
    };
    auto make = [](Flavour &f) {
        Targets t;
        auto handleAlloc = f.Sym<decltype(&XALHandleAlloc)>("HandleAlloc");
        auto descAlloc = f.Sym<decltype(&XALDescriptorAlloc)>("DescriptorAlloc");
        // A context of its own: the forwarder test may have logged the
        // suite's context off.
        void *ctx = nullptr, *sess = nullptr;
        EXPECT_EQ(handleAlloc(f.env, &ctx, XAL_HTYPE_SVCCTX, 0, nullptr), XAL_SUCCESS);
        EXPECT_EQ(handleAlloc(f.env, &sess, XAL_HTYPE_SESSION, 0, nullptr), XAL_SUCCESS);
        EXPECT_EQ(handleAlloc(f.env, &t.stmt, XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
        EXPECT_EQ(descAlloc(f.env, &t.param, XAL_DTYPE_PARAM, 0, nullptr), XAL_SUCCESS);
        return t;
    };
    ASSERT_TRUE(oci_->FreshError() && xal_->FreshError());
    const Targets viaOci = make(*oci_);
    const Targets viaXal = make(*xal_);
    ASSERT_TRUE(viaOci.stmt && viaOci.param && viaXal.stmt && viaXal.param);

    struct Answer {
        sword rc;
        std::array<unsigned char, 64> value;
        ub4 size;
        std::string record;
        bool operator==(const Answer &) const = default;
    };
    enum class Op { Get, GetNoSize, GetNoValue, Set, SetNoValue };
    auto ask = [](Flavour &f, void *target, ub4 type, ub4 attr, Op op) {
        auto attrGet = f.Sym<decltype(&XALAttrGet)>("AttrGet");
        auto attrSet = f.Sym<decltype(&XALAttrSet)>("AttrSet");
        Answer a{};
        a.value.fill(0x5A);
        a.size = 0x77;
        switch (op) {
            case Op::Get:
                a.rc = attrGet(target, type, a.value.data(), &a.size, attr, f.err);
                break;
            case Op::GetNoSize:
                a.rc = attrGet(target, type, a.value.data(), nullptr, attr, f.err);
                break;
            case Op::GetNoValue:
                a.rc = attrGet(target, type, nullptr, &a.size, attr, f.err);
                break;
            case Op::Set: {
                ub4 v = 5;
                std::memcpy(a.value.data(), &v, sizeof v);
                a.rc = attrSet(target, type, a.value.data(), sizeof v, attr, f.err);
                break;
            }
            case Op::SetNoValue:
                a.rc = attrSet(target, type, nullptr, 4, attr, f.err);
                break;
        }
        a.record = f.Record();
        return a;
    };
    const struct {
        const char *what;
        ub4 type;
        void *Targets::*target;
    } kinds[] = {{"statement", XAL_HTYPE_STMT, &Targets::stmt},
                 {"parameter descriptor", XAL_DTYPE_PARAM, &Targets::param}};
    const struct {
        const char *what;
        Op op;
    } ops[] = {{"get", Op::Get},
               {"get without size", Op::GetNoSize},
               {"get without value", Op::GetNoValue},
               {"set", Op::Set},
               {"set without value", Op::SetNoValue},
               {"get after set", Op::Get}};
    for (const auto &kind : kinds) {
        for (ub4 attr : {11u, 32u}) {
            for (const auto &op : ops) {
                SCOPED_TRACE(std::string(kind.what) + ", attribute " + std::to_string(attr) + ", " +
                             op.what);
                const Answer o = ask(*oci_, viaOci.*kind.target, kind.type, attr, op.op);
                const Answer x = ask(*xal_, viaXal.*kind.target, kind.type, attr, op.op);
                EXPECT_EQ(o.rc, x.rc);
                EXPECT_TRUE(o.value == x.value);
                EXPECT_EQ(o.size, x.size);
                EXPECT_EQ(o.record, x.record);
                // Nothing beyond a 64-bit value is ever written.
                EXPECT_TRUE(std::all_of(o.value.begin() + 8, o.value.end(),
                                        [](unsigned char c) { return c == 0x5A; }));
            }
        }
    }
}

}  // namespace
