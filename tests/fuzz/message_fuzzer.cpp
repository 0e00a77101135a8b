// libFuzzer target over the readers of server messages: RowDescription,
// DataRow and ErrorResponse/NoticeResponse bodies.
//
// Input: a selector byte, a parameter byte, then the message body.
//   0: RowDescription; parameter bit 0 picks 8-byte identifiers, the rest the
//      protocol minor version (3.0 to 3.4).
//   1: DataRow; parameter = the description's column count.
//   2: ErrorResponse/NoticeResponse; parameter = the SQLSTATE limit (5 or 6).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "statement/columninfo.h"
#include "statement/qresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    const uint8_t param = data[1];
    const uint8_t *body = data + 2;
    const size_t len = size - 2;

    switch (selector % 3) {
    case 0: {
        const int oid_bytes = (param & 1) ? 8 : 4;
        const int32_t protocol = 0x30000 + ((param >> 1) % 5);
        ColumnInfoClass *ci = COL_Constructor();
        if (!ci) return 0;
        COL_parse_row_description(body, len, protocol, oid_bytes, nullptr);
        COL_parse_row_description(body, len, protocol, oid_bytes, ci);
        COL_Destructor(ci);
        break;
    }
    case 1: {
        const int32_t nfields = param;
        std::vector<QR_FieldSpan> spans(nfields ? nfields : 1);
        size_t total = 0;
        if (QR_parse_data_row(body, len, nfields, spans.data(), &total) == QR_PARSE_OK) {
            // Every span must lie inside the body.
            for (int32_t i = 0; i < nfields; i++) {
                const QR_FieldSpan &s = spans[i];
                if (s.len >= 0 && (s.data < body || s.data + s.len > body + len))
                    __builtin_trap();
            }
        }
        break;
    }
    case 2: {
        QR_ErrorFields f;
        if (QR_parse_error_fields(body, len, (param & 1) ? 6 : 5, &f) == QR_PARSE_OK) {
            char text[QR_MAX_TEXT + 1];
            QR_compose_error_text(&f, text);
            if (strlen(text) > QR_MAX_TEXT) __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
