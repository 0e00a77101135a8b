#include "platform/windows/security.h"

PSID SEC_sid_of(SEC_Sid &sid) { return sid.empty() ? nullptr : reinterpret_cast<PSID>(sid.data()); }

bool SEC_copy_sid(PSID from, SEC_Sid *to) {
    if (!from || !IsValidSid(from)) return false;
    to->assign(GetLengthSid(from), 0);
    return CopySid((DWORD)to->size(), to->data(), from) != 0;
}

bool SEC_process_user(HANDLE process, SEC_Sid *sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size ? size : 1);
    const bool ok = size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
                    SEC_copy_sid(reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid, sid);
    CloseHandle(token);
    return ok;
}

bool SEC_handle_owner(HANDLE object, SE_OBJECT_TYPE type, SEC_Sid *sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
        return false;
    const bool ok = SEC_copy_sid(owner, sid);
    LocalFree(sd);
    return ok;
}

bool SEC_path_owner(const char *path, SEC_Sid *sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!path || GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool ok = SEC_copy_sid(owner, sid);
    LocalFree(sd);
    return ok;
}

bool SEC_owner_is_trusted(PSID owner, PSID me) {
    if (!owner || !IsValidSid(owner)) return false;
    if (me && IsValidSid(me) && EqualSid(owner, me)) return true;
    return IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

bool SEC_UserOnlySecurity::init() {
    if (!SEC_process_user(GetCurrentProcess(), &user_)) return false;
    const DWORD acl_size =
        (DWORD)(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user_.size() - sizeof(DWORD));
    acl_.assign(acl_size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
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
