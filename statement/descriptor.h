// The engine's descriptors: a statement's column bindings (ARD), parameter
// bindings (APD), result columns (IRD) and parameter descriptions (IPD),
// embedded in every statement or allocated explicitly on a connection; the
// records they hold; copies between the kinds; their diagnostic store.
//
// Memory: every array and every engine-owned buffer reachable from a
// descriptor (bindings, parameters, bookmark entries, ttlbuf, EXEC_used,
// EXEC_buffer, fi and its FIELD_INFO entries) is malloc/calloc/realloc
// memory owned by the record that holds it and released with free().
// Application buffers and length pointers are never freed here.
#pragma once

#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"

struct ConnectionClass;
struct StatementClass;
struct COL_INFO;

#define DESC_MAX_ERRORS 16

// Descriptor kinds (ODBC handle-attribute values).
#define SQL_ATTR_APP_ROW_DESC 10010
#define SQL_ATTR_APP_PARAM_DESC 10011
#define SQL_ATTR_IMP_ROW_DESC 10012
#define SQL_ATTR_IMP_PARAM_DESC 10013

// Unbound application / SQL type: resolved from the other side when a value
// is converted.
#define SQL_C_DEFAULT 99

// ---------------------------------------------------------------------------
// Records (their growing and binding operations live with the bindings).

// One column binding (ARD record); entry n describes column n, the bookmark
// entry column 0.
struct BindInfoClass {
    SQLLEN buflen;
    SQLLEN data_left;     // -1 when no piecewise read is under way
    void *buffer;         // NULL: the column is not bound
    SQLLEN *used;
    SQLLEN *indicator;
    char *ttlbuf;         // owned
    SQLLEN ttlbuflen;
    SQLLEN ttlbufused;
    int16_t returntype;   // application (C) type; 99 when unbound
    int16_t SQLType;      // 99 when unbound
    int16_t d_i_code;
    int32_t i_precision;
    int16_t precision;
    int16_t scale;
    char dummy_data;
    // The buffer takes a number's text for a number reader: a decimal text
    // too long for it comes in its short form (FCONV_PLAN::number_text).
    // Cleared by every bind.
    bool number_text;
};

// One application parameter binding (APD record).
struct ParameterInfoClass {
    SQLLEN buflen;
    void *buffer;
    SQLLEN *used;
    int16_t paramType;    // 1 input, 2 input/output, 4 output, 5 return value
    int16_t CType;        // 99 when unbound
    int16_t SQLType;      // 99 when unbound
    int16_t d_i_code;
    int32_t i_precision;
    SQLLEN *indicator;
    Oid lobj_oid;
    SQLLEN *EXEC_used;    // owned
    char *EXEC_buffer;    // owned
    int16_t precision;
    int16_t scale;
    char data_at_exec;
    // An output value's buffer takes a number's text, as for a column
    // (BindInfoClass::number_text). Cleared by every bind.
    bool number_text;
};

#define PARAM_NAME_LEN 64
// A procedure parameter's name as the catalog gives it: up to 128 bytes.
#define PARAM_ACTUAL_NAME_LEN 129

// One implementation parameter record (IPD record).
struct ParameterImplClass {
    int16_t paramType;
    int16_t SQLType;
    int16_t charType;
    Oid OBType;
    uint64_t column_size;
    int16_t decimal_digits;
    int16_t precision;
    int16_t scale;
    int32_t i_precision;
    int16_t d_i_code;
    char bindname[PARAM_NAME_LEN];
    int16_t nameflag;
    char actualname[PARAM_ACTUAL_NAME_LEN];
    int32_t param_locate;
    uint64_t length;
    void *data_ptr;
    SQLLEN *used;
    SQLLEN *indicator;
    int16_t nullable;
};

// Piecewise-read state of one column (GetDataInfo entry).
struct GetDataClass {
    char *ttlbuf;  // owned
    SQLLEN ttlbuflen;
    SQLLEN ttlbufused;
    SQLLEN data_left;
};

struct GetDataInfo {
    int32_t allocated;
    GetDataClass *gdata;
};

// Data-at-execution state of one parameter (PutDataInfo entry).
struct PutDataClass {
    SQLLEN *EXEC_used;   // owned
    char *EXEC_buffer;   // owned
    Oid lobj_oid;        // length 0 until a large object is created
};

struct PutDataInfo {
    int32_t allocated;
    PutDataClass *pdata;
};

// ---------------------------------------------------------------------------
// Parse data read through the IRD (filled by the statement parser and from
// row descriptions).

#define FI_NAME_LEN 129

struct TABLE_INFO {
    COL_INFO *col_info;
    Oid relid;
    char schema[FI_NAME_LEN];
    char name[FI_NAME_LEN];
    char alias[FI_NAME_LEN];
    char updatable;
};

struct FIELD_INFO {
    TABLE_INFO *ti;
    int16_t colid;
    char autoUniq;
    int32_t column_size;
    int16_t decimal_digits;
    int32_t display_size;
    SQLLEN length;
    Oid type;
    char nullable;
    char func;
    char expr;
    char quote;
    char dquote;
    char numeric;
    char updatable;
    char dot[FI_NAME_LEN];
    char name[FI_NAME_LEN];
    char alias[FI_NAME_LEN];
    char schema[FI_NAME_LEN];
    char table[FI_NAME_LEN];
    char hidden_column;
    char key_clolumn;
    int16_t SQLType;
    int16_t d_i_code;
    int32_t i_precision;
    int16_t charType;
};

// IRD field arrays hold room for a multiple of this many entries.
#define FI_ALLOC_STEP 32

// ---------------------------------------------------------------------------
// Field sets of the four kinds.

struct ARDFields {
    StatementClass *stmt;
    uint32_t size_of_rowset;         // default 1
    uint32_t size_of_rowset_odbc2;   // default 1
    int32_t bind_size;               // 0 column-wise, else the length of a bound row
    uint16_t *row_operation_ptr;     // application array
    int32_t *row_offset_ptr;         // application pointer
    BindInfoClass *bookmark;         // owned, NULL until needed
    BindInfoClass *bindings;         // owned, `allocated` entries
    int16_t allocated;
    int16_t bindallocated;
};

struct APDFields {
    StatementClass *stmt;
    uint32_t paramset_size;          // default 1
    uint32_t paramset_size_dummy;    // default 1
    int32_t param_bind_type;
    uint16_t *param_operation_ptr;
    int32_t *param_offset_ptr;
    ParameterInfoClass *bookmark;    // owned
    ParameterInfoClass *parameters;  // owned, `allocated` entries
    int16_t allocated;
    int16_t bindallocated;
};

struct IRDFields {
    StatementClass *stmt;
    uint32_t *rowsFetched;
    uint16_t *rowStatusArray;
    int16_t nfields;
    // Owned with its first nfields entries; room for a multiple of
    // FI_ALLOC_STEP entries, those past nfields NULL.
    FIELD_INFO **fi;
};

struct IPDFields {
    StatementClass *stmt;
    uint32_t *param_processed_ptr;
    uint16_t *param_status_ptr;
    int16_t count;
    ParameterImplClass *bookmark;    // owned
    ParameterImplClass *parameters;  // owned, `count` entries
};

// ---------------------------------------------------------------------------
// The descriptor: header and the field set of its kind. Every descriptor,
// embedded or explicit, has room for the largest kind; the member in use is
// the one desc_type names (ardopts for 10010, apdopts 10011, irdopts 10012,
// ipdopts 10013).
struct DescriptorClass {
    ConnectionClass *conn_conn;
    char embedded;        // 1: a statement's own
    char type_defined;    // 1 once the kind is fixed
    uint32_t desc_type;   // 0 while undefined
    int32_t err_count;
    char *__error_message[DESC_MAX_ERRORS];
    int32_t __error_number[DESC_MAX_ERRORS];
    char sqlstate[DESC_MAX_ERRORS][6];
    union {
        ARDFields ardopts;
        APDFields apdopts;
        IRDFields irdopts;
        IPDFields ipdopts;
    };
};

typedef DescriptorClass ARDClass;
typedef DescriptorClass APDClass;
typedef DescriptorClass IRDClass;
typedef DescriptorClass IPDClass;

// ---------------------------------------------------------------------------
// Construction and destruction.

// Clears the whole descriptor (header and fields; no kind) and sets `embedded`.
void DESC_Constructor(DescriptorClass *desc, char embedded, StatementClass *stmt);
// Constructs desc as the statement's embedded descriptor of kind desc_type
// and aims the statement's matching pointer (ard, apd, ird, ipd) at it. Any
// other kind leaves the fields and the statement untouched.
void InitializeEmbeddedDescriptor(DescriptorClass *desc, StatementClass *stmt, uint32_t desc_type);
// Connection defaults: all cleared, both sizes 1, binding type 0.
void InitializeARDFields(ARDFields *opts);
void InitializeAPDFields(APDFields *opts);
// Releases what the descriptor owns (records' texts; for a fixed kind its
// bindings, parameters, field information and bookmark). The object itself
// is not freed; it is left cleared with its kind and connection kept.
void DESC_Destructor(DescriptorClass *desc);

// The field set's bookmark entry, made zeroed on first use; NULL when memory
// runs out.
BindInfoClass *ARD_AllocBookmark(ARDFields *opts);
ParameterInfoClass *APD_AllocBookmark(APDFields *opts);
ParameterImplClass *IPD_AllocBookmark(IPDFields *opts);

// Frees every FIELD_INFO and the array; nfields 0, rowsFetched and
// rowStatusArray NULL.
void IRDFields_free(IRDFields *opts);
// Takes over all ten members as they are (the binding array and bookmark
// are then shared: the caller decides which side owns them).
void ARDFields_copy(const ARDFields *src, ARDFields *target);
// Column bindings of an ARD as input parameter descriptions of an IPD.
// 0, or -1 when memory runs out.
int ARD_To_IPD(const ARDFields *ard_src, IPDFields *ipd_tgt);

// ---------------------------------------------------------------------------
// Releasing records (the growing, binding and single-record setters belong
// to the bindings). Column and parameter numbers count from 1.

// Resets one column binding (0: the bookmark): its ttlbuf freed, the record
// zeroed with data_left -1, returntype and SQLType 99. Columns above
// bindallocated are left alone.
void reset_a_column_binding(ARDFields *opts, int16_t icol);
// Resets columns 1..allocated, bindallocated 0; with freeAll the array is
// freed too (allocated 0). The bookmark stays.
void ARD_unbind_cols(ARDFields *opts, bool freeAll);
void reset_a_getdata_info(GetDataInfo *gdata, int32_t icol);
void GDATA_unbind_cols(GetDataInfo *gdata, bool freeAll);
// Frees one parameter's EXEC buffers and zeroes it (CType, SQLType 99).
void reset_a_parameter_binding(APDFields *opts, int16_t ipar);
// Zeroes one IPD record.
void reset_a_iparameter_binding(IPDFields *opts, int16_t ipar);
void reset_a_putdata_info(PutDataInfo *pdata, int32_t ipar);
// Option 0 frees the arrays (bookmarks stay: they go with the descriptor);
// any other option leaves them. PDATA_free_params frees the EXEC buffers of every entry with any
// option and the array with option 0.
void APD_free_params(APDFields *opts, char option);
void IPD_free_params(IPDFields *opts, char option);
void PDATA_free_params(PutDataInfo *pdata, char option);

// ---------------------------------------------------------------------------
// Engine operations on explicit descriptors.

// 0 with *DescriptorHandle set; -1 (connection error 203) when memory runs
// out or the connection's registry cannot grow; -2 for a null connection.
RETCODE MY_AllocDesc(HDBC ConnectionHandle, HDESC *DescriptorHandle);
// An embedded descriptor is left alone (0); an explicit one leaves its
// connection's registry and is freed. -2 for NULL.
RETCODE MY_FreeDesc(HDESC DescriptorHandle);
// Copies source onto target by their kinds; errors are recorded on the
// target. 0, -1 or -2 (a null handle).
RETCODE MY_CopyDesc(HDESC SourceDescHandle, HDESC TargetDescHandle);

// Diagnostic store: 0 stored, 1 dropped (16 records held), -1 refused (the
// SQLSTATE is not exactly five characters).
int DESC_set_fullerror(DescriptorClass *desc, int32_t number, const char *message,
                       const char *sqlstate);
void DESC_clear_error(DescriptorClass *desc);

// Field-set accessors of a statement's active descriptors.
#define SC_get_ARDF(s) (&(s)->ard->ardopts)
#define SC_get_APDF(s) (&(s)->apd->apdopts)
#define SC_get_IRDF(s) (&(s)->ird->irdopts)
#define SC_get_IPDF(s) (&(s)->ipd->ipdopts)
