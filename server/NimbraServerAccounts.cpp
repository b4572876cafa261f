/*
 * Answers the client's account and message requests: sign-in, sign-out, profile, password change
 * and the message poll. The "act" parameter picks the action, and those that need a signed-in
 * account get its id from RequireSession() before their handler runs. UserLogin and ChangeUserPwd
 * test passwords through the shared password checks in a fixed order: Admit() first, then the
 * verification, then Record() with its result. A successful sign-in stores a hash of a new token
 * and hands the token itself to the client as a cookie, which later requests bring back.
 */
#include "NimbraAuth.h"
#include "NimbraPasswordCheck.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"
#include "NimbraText.h"

#include <httplib.h>

namespace nimbra {

void TNimbraServer::RouteAccounts(TNimbraRouter& ARouter) {
    ARouter.Action("/Common/DoUser.ashx",
                   [this](const httplib::Request& req, httplib::Response& res) { DoUser(req, res); });
    ARouter.Action("/Common/DoMessage.ashx",
                   [this](const httplib::Request& req, httplib::Response& res) { DoMessage(req, res); });
}

void TNimbraServer::DoUser(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string act = AReq.get_param_value("act");
    if (act == "UserLogin")
        return UserLogin(AReq, ARes);
    if (act == "UserLogout")
        return UserLogout(AReq, ARes);
    // Unknown actions are turned away before the session is looked up, so they get 404 whether or
    // not the caller is signed in. A new action must be added both here and to the chain below,
    // whose last branch takes whatever is left.
    if (act != "GetUserInfo" && act != "EditUser2" && act != "ChangeUserPwd2")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    if (act == "GetUserInfo")
        GetUserInfo(account, ARes);
    else if (act == "EditUser2")
        EditUser(account, AReq, ARes);
    else
        ChangeUserPwd(account, AReq, ARes);
}

void TNimbraServer::UserLogin(const httplib::Request& AReq, httplib::Response& ARes) {
    const auto name = Param(AReq, "username");
    const auto digest = Param(AReq, "password");
    const auto code = Param(AReq, "validatecode");
    if (!name || !digest || !code)
        return SendResult(ARes, false,
                          "The fields \"username\", \"password\" and \"validatecode\" are required!");
    if (name->empty() || name->size() > 400)
        return SendResult(ARes, false, "Please input the user name!");
    // The code must be the MD5 of the digest's hex text. This comes before Admit(), so a malformed
    // request uses up no password check and is not recorded as a failure.
    if (!IsMD5Hex(*digest) || !ConstantTimeEquals(*code, MD5HexBytes(*digest)))
        return SendResult(ARes, false, "The validate code is incorrect!");
    TPasswordCheck check(*FPasswordChecks);
    if (!check.Admit(AReq, ARes, LoginKey(*name)))
        return;
    const auto account = FStore->FindAccountByName(*name);
    const bool ok = VerifyPasswordDigest(account ? account->PasswordHash : std::string(), *digest);
    // An unknown name is recorded as a failure just like a wrong password and gets the same
    // message, so the text of the reply does not tell which names exist.
    check.Record(ok && account);
    if (!ok || !account)
        return SendResult(ARes, false, "The user name or password is incorrect!");

    // A new session for every login; the one the request came with ends.
    const std::string old = CookieValue(AReq, kSessionCookie);
    const std::string token = NewSessionToken();
    FStore->AddSession(SessionTokenHash(token), account->ID, Now(),
                       old.empty() ? std::string() : SessionTokenHash(old));
    // Without Max-Age or Expires the browser drops the cookie when its own session ends.
    ARes.set_header("Set-Cookie",
                    std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    SendResult(ARes, true, "Login successfully!");
}

void TNimbraServer::GetUserInfo(std::int64_t AAccountID, httplib::Response& ARes) {
    const auto account = FStore->GetAccount(AAccountID);
    // The session may outlive the account row by a moment; the client is then told to sign in as
    // if it had no session.
    if (!account)
        return SendResult(ARes, false, "Please login first!", 401);
    std::string constants;
    for (const auto& [name, value] : FStore->ListConstants()) {
        // The separator goes between entries only: two constants give "a=1", a line break and
        // "b=2", with none at the end.
        if (!constants.empty())
            constants += "\r\n";
        constants += name + "=" + value;
    }
    SendJson(ARes, TJsonObjectWriter()
                       .Int("LoginUserID", account->ID)
                       .Str("LoginUserName", account->Name)
                       .Str("LoginUserNickName", account->NickName)
                       .Str("LoginUserEmail", account->Email)
                       .Str("ServerDateTime", FormatClientDateTime(Now()))
                       .Str("SysConstantKeyValue", constants)
                       .Text());
}

void TNimbraServer::UserLogout(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string token = CookieValue(AReq, kSessionCookie);
    // No valid session is needed: an unknown or ended token gets the same reply, and the cookie is
    // removed either way. The Path must equal the one set at sign-in, or the browser would keep
    // the old cookie.
    if (!token.empty())
        FStore->DeleteSession(SessionTokenHash(token));
    ARes.set_header("Set-Cookie",
                    std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    SendResult(ARes, true, "Logout successfully!");
}

void TNimbraServer::EditUser(std::int64_t AAccountID, const httplib::Request& AReq, httplib::Response& ARes) {
    const auto id = ParseInt(AReq.get_param_value("ID"));
    // The account to change comes from the session; the ID sent along has to agree with it, and a
    // missing or unreadable one is refused.
    if (!id || *id != AAccountID)
        return SendResult(ARes, false, "You can only change your own account!");
    const std::string nick = AReq.get_param_value("Nickname");
    const std::string email = AReq.get_param_value("Email");
    const std::string err = ValidateProfile(nick, email);
    if (!err.empty())
        return SendResult(ARes, false, err);
    if (!FStore->UpdateAccountProfile(AAccountID, nick, email))
        return SendResult(ARes, false, "The account does not exist!");
    SendResult(ARes, true, "Save successfully!");
}

void TNimbraServer::ChangeUserPwd(std::int64_t AAccountID, const httplib::Request& AReq,
                                  httplib::Response& ARes) {
    const auto id = ParseInt(AReq.get_param_value("ID"));
    if (!id || *id != AAccountID)
        return SendResult(ARes, false, "You can only change your own account!");
    const auto account = FStore->GetAccount(AAccountID);
    if (!account)
        return SendResult(ARes, false, "The account does not exist!");
    const std::string oldPassword = AReq.get_param_value("OldPassword");
    const std::string newPassword = AReq.get_param_value("Password");
    // The new password is judged here but the verdict is held back until the old one has been
    // verified, so a wrong old password is what the user hears about first.
    const std::string err = ValidatePassword(newPassword);
    TPasswordCheck check(*FPasswordChecks);
    if (!check.Admit(AReq, ARes, LoginKey(account->Name)))
        return;
    const bool ok = VerifyPasswordDigest(account->PasswordHash, ClientMD5Hex(oldPassword));
    check.Record(ok);
    if (!ok || !err.empty())
        return SendResult(ARes, false, !ok ? "Old password is incorrect!" : err);
    const std::string hash = HashPasswordDigest(ClientMD5Hex(newPassword));
    // Other sessions of the account end with the change; this one goes on.
    const std::string keep = SessionTokenHash(CookieValue(AReq, kSessionCookie));
    if (hash.empty() || !FStore->UpdateAccountPassword(AAccountID, hash, &keep))
        return SendResult(ARes, false, "Change password failed!");
    // Without this, address-book requests with the old password would still be accepted from the
    // cache for up to 300 seconds.
    ForgetDavSignIns(AAccountID);
    SendResult(ARes, true, "Change password successfully!");
}

void TNimbraServer::DoMessage(const httplib::Request& AReq, httplib::Response& ARes) {
    if (AReq.get_param_value("act") != "GetMessage")
        return SendResult(ARes, false, "Unknown action!", 404);
    const std::int64_t account = RequireSession(AReq, ARes);
    if (account == 0)
        return;
    // The reply holds the account id and the server's time; no message text is part of it.
    SendJson(ARes, TJsonObjectWriter()
                       .Bool("success", true)
                       .Int("LoginUserID", account)
                       .Str("ServerDateTime", FormatClientDateTime(Now()))
                       .Text());
}

} // namespace nimbra
