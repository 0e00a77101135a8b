// The number type against the server's own numeric arithmetic: thousands of
// random decimal texts (every magnitude of the type's range, up to 45
// significant digits, plain and exponent forms) are read by the client and
// cast by the server; the client's bytes, summed digit by digit by the
// server, must equal the value rounded to the digits the type holds, and the
// client's text of those bytes must be the server's text of that value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "interface/oxal_number.h"
#include "statement/qresult.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

constexpr int kValues = 3000;
constexpr int kBatch = 250;

// Decimal text with the fraction's trailing zeros, a bare point and the
// sign of a zero taken away.
std::string Normalise(std::string t) {
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    if (t == "-0") t = "0";
    return t;
}

std::string Hex(const XALNumber &n) {
    std::string out;
    char b[4];
    for (int i = 0; i <= n.XALNumberPart[0] && i < 22; i++) {
        snprintf(b, sizeof b, " %02X", n.XALNumberPart[i]);
        out += b;
    }
    return out;
}

// The value the bytes stand for, as SQL that the server sums exactly: each
// base-100 digit times its power of 100, read straight from the layout.
std::string SumOfDigits(const XALNumber &n) {
    const ub1 *b = n.XALNumberPart;
    if (b[1] == 0x80) return "0::numeric";
    const bool negative = b[1] < 0x80;
    const int exponent = negative ? 62 - b[1] : b[1] - 193;
    const int digits = negative ? b[0] - 2 : b[0] - 1;
    std::string sum = negative ? "-(0" : "(0";
    for (int i = 0; i < digits; i++) {
        const int d = negative ? 101 - b[2 + i] : b[2 + i] - 1;
        sum += "+" + std::to_string(d) + "e" + std::to_string(2 * (exponent - i));
    }
    return sum + ")";
}

// Scale of the last decimal digit the bytes can hold at their exponent.
int LastScale(const XALNumber &n) {
    const ub1 *b = n.XALNumberPart;
    if (b[1] == 0x80) return 0;
    const bool negative = b[1] < 0x80;
    const int exponent = negative ? 62 - b[1] : b[1] - 193;
    const int capacity = negative ? 19 : 20;
    return 2 * (capacity - 1 - exponent);
}

// A random decimal text between 1e-128 and 1e125 in magnitude, in one of
// several spellings the server and the client both read.
std::string RandomText(std::mt19937_64 &rng) {
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    const int count = pick(1, 45);
    std::string digits(1, static_cast<char>('0' + pick(1, 9)));
    const int tail = pick(0, 9);  // some values end in runs of 9s or 0s
    for (int i = 1; i < count; i++) {
        char c = static_cast<char>('0' + pick(0, 9));
        if (tail == 0 && i > count / 2) c = '9';
        if (tail == 1 && i > count / 2) c = '0';
        digits += c;
    }
    const int q0 = pick(-128, 124);  // power of ten of the first digit
    std::string sign;
    switch (pick(0, 5)) {
        case 0:
        case 1:
        case 2: sign = "-"; break;
        case 3: sign = "+"; break;
        default: break;
    }
    switch (pick(0, 3)) {
        case 0: {  // d.ddde<q0>
            std::string m = digits.substr(0, 1);
            if (count > 1) m += "." + digits.substr(1);
            return sign + m + "e" + std::to_string(q0);
        }
        case 1: {  // dddE<q0 - count + 1>
            const int exp10 = q0 - count + 1;
            return sign + digits + "E" + (exp10 >= 0 && pick(0, 1) ? "+" : "") + std::to_string(exp10);
        }
        default: {  // written out, with padding zeros around on one spelling
            std::string plain;
            if (q0 < 0) {
                plain = "0." + std::string(-q0 - 1, '0') + digits;
            } else if (count <= q0 + 1) {
                plain = digits + std::string(q0 + 1 - count, '0');
            } else {
                plain = digits.substr(0, q0 + 1) + "." + digits.substr(q0 + 1);
            }
            if (pick(0, 1)) {
                plain = "000" + plain;
                plain += plain.find('.') == std::string::npos ? ".000" : "000";
            }
            return sign + plain;
        }
    }
}

class NumberServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
    }
    // Text cells of a query's rows, row by row.
    std::vector<std::vector<std::string>> Rows(const std::string &sql) {
        std::vector<std::vector<std::string>> rows;
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        EXPECT_NE(res, nullptr);
        if (!res) return rows;
        EXPECT_EQ(res->status, OBRES_FIELDS_OK) << (res->message ? res->message : "");
        for (int64_t r = 0; r < res->num_total_rows; r++) {
            std::vector<std::string> row;
            for (int c = 0; c < res->num_fields; c++) {
                const TupleField &f = res->backend_tuples[r * res->num_fields + c];
                row.emplace_back(f.value ? std::string((const char *)f.value, (size_t)f.len) : "NULL");
            }
            rows.push_back(std::move(row));
        }
        QR_Destructor(res, false);
        return rows;
    }

    Connected k_;
    ConnectionClass *conn = nullptr;
};

TEST_F(NumberServer, RandomValuesAgreeWithTheServersArithmeticAndText) {
    // OMBRIX_NUMBER_SEED replays another run's values.
    const uint64_t seed = std::stoull(getenv_or("OMBRIX_NUMBER_SEED", "20261215"));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    int rounded = 0;
    for (int start = 0; start < kValues; start += kBatch) {
        std::vector<std::string> texts;
        std::vector<XALNumber> numbers;
        std::string values;
        for (int i = 0; i < kBatch; i++) {
            const std::string text = RandomText(rng);
            XALNumber n;
            memset(&n, 0, sizeof n);
            ASSERT_EQ(StringToXALNumber(nullptr, text.c_str(), &n), 0) << text;
            texts.push_back(text);
            numbers.push_back(n);
            values += (i ? ",(" : "(") + std::to_string(i) + ",'" + text + "'::numeric," +
                      std::to_string(LastScale(n)) + "," + SumOfDigits(n) + ")";
        }
        const auto rows = Rows("select x::text, round(x, s)::text, round(x, s) = y from (values " +
                               values + ") v(i, x, s, y) order by i");
        ASSERT_EQ(rows.size(), texts.size());
        for (size_t i = 0; i < rows.size(); i++) {
            const std::string &exact = rows[i][0];
            const std::string &held = rows[i][1];
            const XALNumber &n = numbers[i];
            SCOPED_TRACE(texts[i] + " read as" + Hex(n));
            EXPECT_EQ(rows[i][2], "t") << "the bytes sum to another value than " << held;
            char back[XAL_NUMBER_TEXT_MAX];
            XALNumberToString(&n, back);
            EXPECT_EQ(Normalise(back), Normalise(held));
            // The server's own spelling of the value reads as the same bytes.
            XALNumber from_server;
            memset(&from_server, 0, sizeof from_server);
            ASSERT_EQ(StringToXALNumber(nullptr, exact.c_str(), &from_server), 0) << exact;
            EXPECT_EQ(Hex(from_server), Hex(n)) << exact;
            rounded += Normalise(exact) != Normalise(held);
        }
        if (HasFailure()) return;
    }
    // The random texts did reach past the digits the type holds.
    EXPECT_GT(rounded, kValues / 20);
}

// Numeric texts that are not numbers of this type: the client refuses them.
TEST_F(NumberServer, TheServersNonNumbersAndValuesBeyondTheRangeAreRefused) {
    const auto rows = Rows(
        "select 'NaN'::numeric::text, 'Infinity'::numeric::text, '-Infinity'::numeric::text,"
        " 1e126::numeric::text, (-1e-129)::numeric::text");
    ASSERT_EQ(rows.size(), 1u);
    for (const std::string &text : rows[0]) {
        XALNumber n;
        memset(&n, 0x5A, sizeof n);
        EXPECT_EQ(StringToXALNumber(nullptr, text.c_str(), &n), XAL_ERROR) << text;
        EXPECT_EQ(n.XALNumberPart[0], 0x5A) << text;
    }
}

}  // namespace
