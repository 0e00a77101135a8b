// Owners and access of Windows objects: who the current user is, who owns a
// kernel object or a file, which owners the library takes shared things
// from, and the security of what it creates for the current user alone.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <vector>

// A security identifier held in memory of its own (empty: none).
using SEC_Sid = std::vector<BYTE>;

// The identifier in sid, or null when it is empty.
PSID SEC_sid_of(SEC_Sid &sid);
// Copies a valid identifier into *to; false when from is null or invalid.
bool SEC_copy_sid(PSID from, SEC_Sid *to);
// The user account a process runs as.
bool SEC_process_user(HANDLE process, SEC_Sid *sid);
// The owner recorded in the security descriptor of the kernel object or file
// the handle names; the handle needs READ_CONTROL access.
bool SEC_handle_owner(HANDLE object, SEC_Sid *sid);
// The owner of the file or folder at path.
bool SEC_path_owner(const char *path, SEC_Sid *sid);
// True when owner is me (the current user; may be null), the local system
// account or the Administrators group: owners only the user or an
// administrator can act as. False for a null owner.
bool SEC_owner_is_trusted(PSID owner, PSID me);

// Security of objects the library creates: owned by the current user, who
// alone has any access. attributes() is valid after init() returned true,
// for the life of the object.
class SEC_UserOnlySecurity {
public:
    SEC_UserOnlySecurity() = default;
    // The descriptor points into the object's own members.
    SEC_UserOnlySecurity(const SEC_UserOnlySecurity &) = delete;
    SEC_UserOnlySecurity &operator=(const SEC_UserOnlySecurity &) = delete;
    bool init();
    SECURITY_ATTRIBUTES *attributes() { return &sa_; }
    PSID user() { return SEC_sid_of(user_); }

private:
    SEC_Sid user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};
