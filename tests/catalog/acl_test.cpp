// Access lists read from canned texts, and the grants the two privilege
// catalogs make of them, without a server: quoted names, grant options and
// grantors, PUBLIC and group grants, texts that cannot be read, and every
// limit (names, letters, entries, letters a user keeps).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/privileges.h"

namespace {

// An entry as "grantee|letters|grantor", with "g:" before a group's name and
// "*" after a grantable letter.
std::string Show(const ACL_Entry &e) {
    std::string s = (e.group ? "g:" : "") + e.grantee + "|";
    for (const ACL_Letter &l : e.letters) {
        s += l.letter;
        if (l.grantable) s += '*';
    }
    return s + "|" + e.grantor;
}

std::vector<std::string> Parse(const std::string &text, ACL_Status *status, std::string *why = nullptr) {
    std::vector<ACL_Entry> entries;
    std::string reason;
    *status = ACL_parse(text.data(), text.size(), &entries, &reason);
    if (why) *why = reason;
    std::vector<std::string> out;
    for (const ACL_Entry &e : entries) out.push_back(Show(e));
    return out;
}

struct ParseCase {
    const char *name;
    std::string text;
    ACL_Status status;
    std::vector<std::string> entries;  // those read before any fault
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class AclParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AclParse, ReadsEntries) {
    const ParseCase &c = GetParam();
    ACL_Status st;
    std::string why;
    EXPECT_EQ(Parse(c.text, &st, &why), c.entries);
    EXPECT_EQ(st, c.status) << why;
    if (st != ACL_Status::Ok) {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AclParse,
    ::testing::Values(
        ParseCase{"OwnerGrantOptionAndPublic",
                  "{ALICE=arwdDxt/ALICE,BOB=r*/ALICE,=r/ALICE}",
                  ACL_Status::Ok,
                  {"ALICE|arwdDxt|ALICE", "BOB|r*|ALICE", "|r|ALICE"}},
        ParseCase{"StarMarksOnlyTheLetterBefore", "{BOB=r*wa*/ALICE}", ACL_Status::Ok, {"BOB|r*wa*|ALICE"}},
        ParseCase{"LeadingStarMeansNothing", "{BOB=*r/ALICE}", ACL_Status::Ok, {"BOB|r|ALICE"}},
        ParseCase{"NoGrantorInOlderLists", "{BOB=rw,=a}", ACL_Status::Ok, {"BOB|rw|", "|a|"}},
        ParseCase{"EmptyList", "{}", ACL_Status::Ok, {}},
        // The array quotes an entry whose quoted name holds a blank.
        ParseCase{"ArrayQuotedEntry", R"({"\"a b\"=r/ALICE",BOB=w/"a b"})", ACL_Status::Ok,
                  {"a b|r|ALICE", "BOB|w|a b"}},
        ParseCase{"QuotedNameInsideTheBraces", R"({"a b"=r/x})", ACL_Status::Ok, {"a b|r|x"}},
        ParseCase{"OlderQuotedEntry", R"({"a b=rw"})", ACL_Status::Ok, {"a b|rw|"}},
        // Role O"Q\x granted by G,\: quotes doubled in the name, then
        // quotes and backslashes escaped by the array.
        ParseCase{"QuotesAndBackslashesInNames", R"({"\"O\"\"Q\\x\"=r*/\"G,\\\\\""})", ACL_Status::Ok,
                  {R"(O"Q\x|r*|G,\\)"}},
        ParseCase{"CommaAndBraceInAQuotedEntry", R"({"\"a,}b\"=r/x",C=w/x})", ACL_Status::Ok,
                  {"a,}b|r|x", "C|w|x"}},
        ParseCase{"GroupGrants", R"({"group STAFF=r/ALICE","group OLD=arw"})", ACL_Status::Ok,
                  {"g:STAFF|r|ALICE", "g:OLD|arw|"}},
        ParseCase{"UserNamedLikeAGroup", R"({"\"group X\"=r/A"})", ACL_Status::Ok, {"group X|r|A"}},
        ParseCase{"EntryWithoutEquals", "{BOB=r/A,CAROL,DAVE=w/A}", ACL_Status::Unreadable, {"BOB|r|A"}},
        ParseCase{"BracesAlone", "{", ACL_Status::Unreadable, {}},
        ParseCase{"NoBraces", "BOB=r/A", ACL_Status::Unreadable, {}},
        ParseCase{"MissingClosingBrace", "{BOB=r/A,CAROL=w/A", ACL_Status::Unreadable, {"BOB|r|A"}},
        ParseCase{"OpenArrayQuote", R"({BOB=r/A,"CAROL=w/A})", ACL_Status::Unreadable, {"BOB|r|A"}},
        ParseCase{"OpenNameQuote", R"({"\"CAROL=w/A"})", ACL_Status::Unreadable, {}},
        ParseCase{"TextAfterTheGrantor", R"({"BOB=r/\"A\"x"})", ACL_Status::Unreadable, {}},
        ParseCase{"EmptyEntry", "{BOB=r/A,,C=r/A}", ACL_Status::Unreadable, {"BOB|r|A"}},
        ParseCase{"TextAfterTheClosingBrace", "{BOB=r/A}C=w/A", ACL_Status::Unreadable, {"BOB|r|A"}},
        ParseCase{"TextAfterAnEmptyList", "{}x", ACL_Status::Unreadable, {}},
        ParseCase{"NestedArrays", "{{BOB=r/A},{C=w/A}}", ACL_Status::Unreadable, {}}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

// Access lists are read whole, however long, within explicit limits on
// names, letters and entries; past a limit the list is refused, never cut.
TEST(AclLimits, NamesLettersAndEntries) {
    ACL_Status st;
    const std::string name128(128, 'N');
    EXPECT_EQ(Parse("{" + name128 + "=r/" + name128 + "}", &st), std::vector<std::string>{name128 + "|r|" + name128});
    EXPECT_EQ(st, ACL_Status::Ok);
    Parse("{" + name128 + "N=r/A}", &st);
    EXPECT_EQ(st, ACL_Status::OverLimit);
    Parse("{B=r/" + name128 + "N}", &st);
    EXPECT_EQ(st, ACL_Status::OverLimit);
    Parse("{\"\\\"" + name128 + "N\\\"=r/A\"}", &st);
    EXPECT_EQ(st, ACL_Status::OverLimit);

    const std::string letters32(32, 'r');
    EXPECT_EQ(Parse("{B=" + letters32 + "/A}", &st), std::vector<std::string>{"B|" + letters32 + "|A"});
    EXPECT_EQ(st, ACL_Status::Ok);
    // Stars are not letters.
    std::string starred;
    for (int i = 0; i < 32; i++) starred += "r*";
    Parse("{B=" + starred + "/A}", &st);
    EXPECT_EQ(st, ACL_Status::Ok);
    Parse("{B=" + letters32 + "r/A}", &st);
    EXPECT_EQ(st, ACL_Status::OverLimit);

    auto list = [](size_t n) {
        std::string s = "{";
        for (size_t i = 0; i < n; i++) s += (i ? ",U" : "U") + std::to_string(i) + "=r*/ALICE";
        return s + "}";
    };
    std::vector<std::string> all = Parse(list(ACL_MAX_ENTRIES), &st);
    EXPECT_EQ(st, ACL_Status::Ok);
    ASSERT_EQ(all.size(), ACL_MAX_ENTRIES);
    EXPECT_EQ(all.back(), "U4095|r*|ALICE");
    Parse(list(ACL_MAX_ENTRIES + 1), &st);
    EXPECT_EQ(st, ACL_Status::OverLimit);
}

// ---------------------------------------------------------------------------
// Column grants: privilege by privilege, within one in list order.

std::vector<std::string> ColumnGrants(const std::string &acl, const std::string &owner, ACL_Status *st) {
    std::vector<PRIV_ColumnGrant> grants;
    std::string why;
    *st = PRIV_column_grants(acl.data(), acl.size(), owner, &grants, &why);
    std::vector<std::string> out;
    for (const PRIV_ColumnGrant &g : grants)
        out.push_back(g.grantor + " " + g.grantee + " " + g.privilege + (g.grantable ? " YES" : " NO"));
    return out;
}

TEST(ColumnGrants, PrivilegeOrderGrantorsAndGrantOption) {
    ACL_Status st;
    const std::vector<std::string> expected = {
        "ALICE ALICE INSERT YES",
        "ALICE ALICE SELECT YES", "ALICE BOB SELECT YES", "ALICE PUBLIC SELECT NO", "BOB CAROL SELECT NO",
        "ALICE CAROL SELECT NO",
        "ALICE ALICE UPDATE YES", "ALICE BOB UPDATE NO",
        "ALICE ALICE DELETE YES",
        "ALICE ALICE REFERENCES YES",
        "ALICE ALICE TRIGGER YES",
        "ALICE STAFF EXECUTE NO",
        "ALICE ALICE UNKNOWN YES", "ALICE STAFF UNKNOWN NO"};
    EXPECT_EQ(ColumnGrants("{ALICE=arwdDxt/ALICE,BOB=r*w/ALICE,=r/ALICE,CAROL=r/BOB,CAROL=r/ALICE,"
                           "STAFF=Xq/ALICE}",
                           "ALICE", &st),
              expected);
    EXPECT_EQ(st, ACL_Status::Ok);
    // Entries without a grantor name the owner; a group keeps its prefix.
    EXPECT_EQ(ColumnGrants(R"({BOB=rw,"group STAFF=r"})", "ALICE", &st),
              (std::vector<std::string>{"ALICE BOB SELECT NO", "ALICE group STAFF SELECT NO", "ALICE BOB UPDATE NO"}));
    EXPECT_EQ(ColumnGrants("{}", "ALICE", &st), std::vector<std::string>{});
    EXPECT_EQ(st, ACL_Status::Ok);
    ColumnGrants("{BOB=r/ALICE,CAROL}", "ALICE", &st);
    EXPECT_EQ(st, ACL_Status::Unreadable);
}

// More than 100 grantees of one privilege, and a list far longer than 199
// characters: every grantee is listed.
TEST(ColumnGrants, LongListsAreListedWhole) {
    std::string acl = "{";
    for (int i = 0; i < 150; i++) acl += (i ? ",USER_NUMBER_" : "USER_NUMBER_") + std::to_string(i) + "=r/ALICE";
    acl += "}";
    ACL_Status st;
    const std::vector<std::string> rows = ColumnGrants(acl, "ALICE", &st);
    EXPECT_EQ(st, ACL_Status::Ok);
    ASSERT_EQ(rows.size(), 150u);
    EXPECT_EQ(rows.back(), "ALICE USER_NUMBER_149 SELECT NO");
}

// ---------------------------------------------------------------------------
// Table grants.

const std::vector<PRIV_User> kUsers = {
    {"ALICE", "10", false}, {"BOB", "11", false}, {"CAROL", "12", false}, {"DAVE", "13", false},
    {"postgres", "14", true}};

struct Lookups {
    int asked = 0;
    bool fail = false;
    PRIV_GroupLookup fn() {
        return [this](const std::string &g, std::vector<std::string> *ids) {
            asked++;
            ids->clear();
            if (fail) return false;
            if (g == "STAFF") *ids = {"11", "13"};
            return true;
        };
    }
};

std::vector<std::string> TableGrants(const char *acl, PRIV_TableStatus *st, Lookups *l = nullptr,
                                     const std::string &owner = "ALICE") {
    Lookups none;
    std::vector<PRIV_TableGrant> grants;
    std::string why;
    *st = PRIV_table_grants(acl, owner, kUsers, (l ? l : &none)->fn(), &grants, &why);
    std::vector<std::string> out;
    for (const PRIV_TableGrant &g : grants)
        out.push_back(g.grantor + " " + g.grantee + " " + g.privilege + (g.grantable ? " YES" : " NO"));
    return out;
}

// Without an access list only the owner and the superusers hold rights.
TEST(TableGrants, NoListGivesOwnerAndSuperusers) {
    PRIV_TableStatus st;
    const std::vector<std::string> expected = {
        "_SYSTEM ALICE DELETE YES",     "_SYSTEM postgres DELETE YES", "_SYSTEM ALICE INSERT YES",
        "_SYSTEM postgres INSERT YES",  "_SYSTEM ALICE REFERENCES YES", "_SYSTEM postgres REFERENCES YES",
        "_SYSTEM ALICE SELECT YES",     "_SYSTEM postgres SELECT YES", "_SYSTEM ALICE UPDATE YES",
        "_SYSTEM postgres UPDATE YES"};
    EXPECT_EQ(TableGrants(nullptr, &st), expected);
    EXPECT_EQ(st, PRIV_TableStatus::Ok);
    EXPECT_EQ(TableGrants("{}", &st), expected);
}

// Rows come letter place by letter place, user by user; a letter given by
// two grantors gives a row for each, grantable only where its grantor gave
// it with "*"; PUBLIC reaches every user; the owner's and superusers' rows
// stay the system's.
TEST(TableGrants, GrantorsGrantOptionPublicAndRowOrder) {
    PRIV_TableStatus st;
    const std::vector<std::string> expected = {
        // place 0
        "_SYSTEM ALICE INSERT YES", "ALICE BOB SELECT YES", "ALICE CAROL SELECT NO", "BOB CAROL SELECT NO",
        "ALICE DAVE INSERT NO", "_SYSTEM postgres INSERT YES",
        // place 1
        "_SYSTEM ALICE SELECT YES", "ALICE BOB UPDATE NO", "ALICE CAROL INSERT NO", "_SYSTEM postgres DELETE YES",
        // place 2
        "_SYSTEM ALICE UPDATE YES", "ALICE BOB INSERT NO", "_SYSTEM postgres REFERENCES YES",
        // place 3
        "_SYSTEM ALICE DELETE YES", "_SYSTEM postgres SELECT YES",
        // place 4: D is no privilege the catalog knows
        "_SYSTEM ALICE  YES", "_SYSTEM postgres UPDATE YES",
        // place 5
        "_SYSTEM ALICE REFERENCES YES"};
    EXPECT_EQ(TableGrants("{ALICE=arwdDxt/ALICE,BOB=r*w/ALICE,CAROL=r/ALICE,CAROL=r/BOB,=a/ALICE}", &st),
              expected);
    EXPECT_EQ(st, PRIV_TableStatus::Ok);
}

TEST(TableGrants, SameGrantorTwiceIsOneRow) {
    PRIV_TableStatus st;
    std::vector<std::string> rows = TableGrants("{=r/ALICE,BOB=r*/ALICE,BOB=w,BOB=w/ALICE}", &st);
    std::vector<std::string> bob;
    for (const std::string &r : rows)
        if (r.find(" BOB ") != std::string::npos) bob.push_back(r);
    // An entry without a grantor names the owner, the same grantor as one
    // naming the owner.
    EXPECT_EQ(bob, (std::vector<std::string>{"ALICE BOB SELECT YES", "ALICE BOB UPDATE NO"}));
}

// A group's letters reach its members only; a group that is not found adds
// nothing; each group is asked once; a failed look-up fails the table.
TEST(TableGrants, GroupGrants) {
    PRIV_TableStatus st;
    Lookups l;
    std::vector<std::string> rows =
        TableGrants(R"({"group STAFF=w/ALICE","group NOBODY=a/ALICE","group STAFF=w*/BOB"})", &st, &l);
    std::vector<std::string> others;
    for (const std::string &r : rows)
        if (r.find("_SYSTEM") == std::string::npos) others.push_back(r);
    EXPECT_EQ(others, (std::vector<std::string>{"ALICE BOB UPDATE NO", "BOB BOB UPDATE YES", "ALICE DAVE UPDATE NO",
                                                "BOB DAVE UPDATE YES"}));
    EXPECT_EQ(l.asked, 3);  // the catalog caches; this function asks the look-up it is given
    l.fail = true;
    TableGrants(R"({"group STAFF=w/ALICE"})", &st, &l);
    EXPECT_EQ(st, PRIV_TableStatus::LookupFailed);
}

// A user keeps at most 8 distinct letters; a list that cannot be read gives
// what its head gives; one over a limit fails the table.
TEST(TableGrants, LimitsAndUnreadableLists) {
    PRIV_TableStatus st;
    std::vector<std::string> rows = TableGrants("{BOB=abcdefghij/ALICE}", &st);
    std::vector<std::string> bob;
    for (const std::string &r : rows)
        if (r.find(" BOB ") != std::string::npos) bob.push_back(r);
    EXPECT_EQ(bob, (std::vector<std::string>{"ALICE BOB INSERT NO", "ALICE BOB  NO", "ALICE BOB  NO",
                                             "ALICE BOB DELETE NO", "ALICE BOB  NO", "ALICE BOB  NO",
                                             "ALICE BOB  NO", "ALICE BOB  NO"}));
    rows = TableGrants("{BOB=r/ALICE,CAROL,DAVE=w/ALICE}", &st);
    EXPECT_EQ(st, PRIV_TableStatus::Ok);
    std::vector<std::string> granted;
    for (const std::string &r : rows)
        if (r.find("_SYSTEM") == std::string::npos) granted.push_back(r);
    EXPECT_EQ(granted, std::vector<std::string>{"ALICE BOB SELECT NO"});
    TableGrants(("{BOB=r/" + std::string(129, 'A') + "}").c_str(), &st);
    EXPECT_EQ(st, PRIV_TableStatus::OverLimit);
    // Not an array: nothing read, the implicit rights stay.
    rows = TableGrants("BOB=r/ALICE", &st);
    EXPECT_EQ(st, PRIV_TableStatus::Ok);
    EXPECT_EQ(rows.size(), 10u);
}

}  // namespace
