/*
 * Reads the owning account of a process, kernel object or file into a SEC_Sid, tests such an owner
 * against a few accepted accounts, and builds security attributes that grant access to the current
 * user alone. Each lookup asks Windows for the needed size, fetches into a temporary buffer, and
 * hands the identifier inside it to SEC_copy_sid, so the result outlives that buffer.
 */
#include "platform/windows/security.h"

PSID SEC_sid_of(SEC_Sid &sid) { return sid.empty() ? nullptr : reinterpret_cast<PSID>(sid.data()); }

bool SEC_copy_sid(PSID from, SEC_Sid *to) {
    // A null or invalid source leaves *to as it was.
    if (!from || !IsValidSid(from)) return false;
    to->assign(GetLengthSid(from), 0);
    return CopySid((DWORD)to->size(), to->data(), from) != 0;
}

bool SEC_process_user(HANDLE process, SEC_Sid *sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    // With no buffer this call fails and only reports the size. If size stays 0, the && chain
    // below stops before the second call.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size ? size : 1);
    const bool ok = size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
                    SEC_copy_sid(reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid, sid);
    CloseHandle(token);
    return ok;
}

namespace {

// The owner in a self-relative security descriptor that read(buffer, size,
// &needed) fills. These calls stay in the base security functions: the
// higher-level ones load a further DLL on first use, which must not happen
// while the library's entry point runs (the service file is read there).
template <typename Read>
bool owner_from(Read read, SEC_Sid *sid) {
    DWORD needed = 0;
    read(nullptr, 0, &needed);
    if (needed == 0) return false;
    std::vector<BYTE> sd(needed);
    if (!read(reinterpret_cast<PSECURITY_DESCRIPTOR>(sd.data()), needed, &needed)) return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // owner points into sd, so it is copied before sd is freed. A descriptor without an owner
    // yields null here, which SEC_copy_sid turns into false.
    return GetSecurityDescriptorOwner(reinterpret_cast<PSECURITY_DESCRIPTOR>(sd.data()), &owner, &defaulted) &&
           SEC_copy_sid(owner, sid);
}

}  // namespace

bool SEC_handle_owner(HANDLE object, SEC_Sid *sid) {
    return owner_from(
        [object](PSECURITY_DESCRIPTOR sd, DWORD size, DWORD *needed) {
            return GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, sd, size, needed) != 0;
        },
        sid);
}

bool SEC_path_owner(const char *path, SEC_Sid *sid) {
    if (!path) return false;
    return owner_from(
        [path](PSECURITY_DESCRIPTOR sd, DWORD size, DWORD *needed) {
            return GetFileSecurityA(path, OWNER_SECURITY_INFORMATION, sd, size, needed) != 0;
        },
        sid);
}

bool SEC_owner_is_trusted(PSID owner, PSID me) {
    if (!owner || !IsValidSid(owner)) return false;
    // EqualSid needs two valid identifiers, so a null or invalid me just skips this match.
    if (me && IsValidSid(me) && EqualSid(owner, me)) return true;
    return IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

bool SEC_UserOnlySecurity::init() {
    if (!SEC_process_user(GetCurrentProcess(), &user_)) return false;
    // ACCESS_ALLOWED_ACE already counts the identifier's first DWORD, hence the subtraction: a
    // 28-byte identifier gives 8 + 12 + 28 - 4 = 44 bytes.
    const DWORD acl_size =
        (DWORD)(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user_.size() - sizeof(DWORD));
    acl_.assign(acl_size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    // The entry holds a copy of the identifier, but sd_ keeps only pointers to user_ and acl_, so
    // neither vector may change afterwards. With a single allow entry in the list, other accounts
    // are granted nothing.
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, SEC_sid_of(user_)) ||
        !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&sd_, SEC_sid_of(user_), FALSE) ||
        !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE))
        return false;
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
    return true;
}
