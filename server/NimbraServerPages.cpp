/*
 * Answers the HTML pages: home, help, registration, account and feedback. RoutePages ties each
 * path to its handler, and the handlers that take forms show a form on GET and act on POST.
 * Refused registrations, sign-ins and feedback get their form back with the reason and the entered
 * text, passwords excepted. AccountPage finds its user anew from the session cookie on every
 * request but a sign-in, so the cookie and the store's session must agree. Creating an account and
 * signing in must both first be admitted by a TPasswordCheck built on the shared FPasswordChecks.
 */
#include "NimbraAuth.h"
#include "NimbraPasswordCheck.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"
#include "NimbraText.h"

#include <httplib.h>

#include <strings.h>

namespace nimbra {

// Action serves GET and POST with the router's form reading, and answers 405 to a GET whose act is
// not a read-only one; Get adds none of this. The lambdas that capture this need the server object
// to outlive the HTTP server behind ARouter.
void TNimbraServer::RoutePages(TNimbraRouter& ARouter) {
    ARouter.Action("/Users/UserRegister.aspx",
                   [this](const httplib::Request& req, httplib::Response& res) { RegisterPage(req, res); });
    ARouter.Action("/korvanta2012/contact.html",
                   [this](const httplib::Request& req, httplib::Response& res) { FeedbackPage(req, res); });
    ARouter.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        const TPageLang lang = RequestLanguage(req);
        SendHtml(res, PageHtml(lang, PageText(lang, "Nimbra"), HomePageBody(lang, FOptions.AllowRegistration),
                               "/", false));
    });
    ARouter.Action("/Users/Account.aspx",
                   [this](const httplib::Request& req, httplib::Response& res) { AccountPage(req, res); });
    ARouter.Get("/Docs/DocView.aspx", [](const httplib::Request& req, httplib::Response& res) {
        const TPageLang lang = RequestLanguage(req);
        SendHtml(res, PageHtml(lang, PageText(lang, "Nimbra Contacts Help"), HelpPageBody(lang),
                               "/Docs/DocView.aspx?t=help"));
    });
}

void TNimbraServer::RegisterPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    const std::string self = "/Users/UserRegister.aspx";
    // Stands before any field is read, so a form posted directly is refused like the page itself.
    if (!FOptions.AllowRegistration)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Register"), RegistrationClosedBody(lang), self),
                        403);
    // Declared outside the POST branch because the form at the end needs them: empty after a GET,
    // as entered after a refused POST. The password stays inside the branch and has to be typed
    // again.
    std::string name;
    std::string nick;
    std::string email;
    std::string message;
    if (AReq.method == "POST") {
        name = AReq.get_param_value("UserName");
        nick = AReq.get_param_value("NickName");
        email = AReq.get_param_value("Email");
        const std::string password = AReq.get_param_value("Password");
        if (password != AReq.get_param_value("Password2")) {
            message = PageText(lang, "The two passwords do not match!");
        } else if (const std::string minimum = CheckRegistrationMinimum(name, password); !minimum.empty()) {
            message = PageText(lang, minimum);
        } else {
            // Paced like a sign-in, the check for a taken name included.
            TPasswordCheck check(*FPasswordChecks);
            if (!check.Admit(AReq, ARes))
                return;
            // A taken name gets its own message and CreateAccount is not called. An empty message
            // after this step means that the account was created.
            message = FStore->FindAccountByName(name)
                          ? PageText(lang, "The user name \"%s\" is already taken!", name)
                          : PageText(lang, CreateAccount(*FStore, name, password, nick, email));
            if (message.empty())
                return SendHtml(ARes,
                                PageHtml(lang, PageText(lang, "Register"), RegisteredBody(lang, name), self));
        }
    }
    const std::string body = RegisterFormBody(lang, message, name, nick, email);
    // Only a refused POST arrives with a message; a GET leaves it empty and gets 200.
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Register a Nimbra account"), body, self),
             message.empty() ? 200 : 400);
}

namespace {

// The refusal text in AccountPage spells this number out, so both must change together.
constexpr std::size_t kMaxAppPasswords = 50;

// 96 random bits as 24 lower-case hex digits in groups of four: easy to
// type on a phone, and too many to guess.
std::string NewAppPassword() {
    const std::string hex = NewSessionToken().substr(0, 24);
    std::string out;
    // The dash goes before every group but the first, where i is 0: six groups and five dashes
    // give 29 characters. The dashes belong to the password, as AccountPage hashes the text with
    // them.
    for (std::size_t i = 0; i < hex.size(); i += 4)
        out += (i ? "-" : "") + hex.substr(i, 4);
    return out;
}

// With 303 the browser fetches ALocation by GET, so reloading the page afterwards does not send
// the form again.
void SeeOther(httplib::Response& ARes, const std::string& ALocation) {
    ARes.status = 303;
    ARes.set_header("Location", ALocation);
}

} // namespace

void TNimbraServer::AccountPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    const std::string self = "/Users/Account.aspx";
    const std::string back = self + "?l=" + PageLangCode(lang);
    const std::string title = PageText(lang, "Your account");
    // Only a POST can carry an action; an act in the query of a GET counts as none and just shows
    // the page.
    const std::string act = AReq.method == "POST" ? AReq.get_param_value("act") : std::string();
    const std::string cookie = std::string(kSessionCookie) + "=";
    // Shared by setting and clearing the cookie: a browser replaces or drops a cookie only when
    // name and path match.
    const std::string cookieTail = "; Path=/; HttpOnly; SameSite=Strict";
    if (act == "SignIn") {
        const std::string name = AReq.get_param_value("UserName");
        const std::string password = AReq.get_param_value("Password");
        TPasswordCheck check(*FPasswordChecks);
        // LoginKey makes "Anna" and "ANNA" count as one name, so changing the case gives no fresh
        // set of attempts.
        if (!check.Admit(AReq, ARes, LoginKey(name)))
            return;
        const auto account = FStore->FindAccountByName(name);
        // An unknown name goes through the same call with an empty hash and later gets the same
        // message as a wrong password, so the reply does not tell which of the two was wrong.
        const bool ok =
            VerifyPasswordDigest(account ? account->PasswordHash : std::string(), ClientMD5Hex(password));
        // Recorded before either reply is sent; an unknown name counts as a failure too.
        check.Record(ok && account);
        if (!ok || !account)
            return SendHtml(
                ARes,
                PageHtml(
                    lang, title,
                    AccountSignInBody(lang, PageText(lang, "The user name or password is incorrect!"), name),
                    self),
                403);
        // The browser gets the token itself, the store only its hash. The hash of a token the
        // browser already held is handed over as well, or an empty text when there was none.
        const std::string old = CookieValue(AReq, kSessionCookie);
        const std::string token = NewSessionToken();
        FStore->AddSession(SessionTokenHash(token), account->ID, Now(),
                           old.empty() ? std::string() : SessionTokenHash(old));
        ARes.set_header("Set-Cookie", cookie + token + cookieTail);
        return SeeOther(ARes, back);
    }
    const std::string token = CookieValue(AReq, kSessionCookie);
    // A cookie of any other length counts as signed out without asking the store.
    const auto accountID = token.size() == 64 ? FStore->GetSessionAccount(SessionTokenHash(token), Now(),
                                                                          FOptions.SessionIdleSeconds)
                                              : std::nullopt;
    const auto account = accountID ? FStore->GetAccount(*accountID) : std::nullopt;
    // Covers a missing or expired session and an account that is gone. A plain visit gets the form
    // with 200, an attempted action 401. Everything below may rely on account being set.
    if (!account)
        return SendHtml(ARes,
                        PageHtml(lang, title, AccountSignInBody(lang, std::string(), std::string()), self),
                        act.empty() ? 200 : 401);
    TAccountPage page;
    if (act == "SignOut") {
        FStore->DeleteSession(SessionTokenHash(token));
        ARes.set_header("Set-Cookie", cookie + cookieTail + "; Max-Age=0");
        return SeeOther(ARes, back);
    }
    if (act == "Revoke") {
        // The id comes from the form, so the signed-in account's ID goes with it. An id that is no
        // number deletes nothing and still ends in the redirect.
        if (const auto id = ParseInt(AReq.get_param_value("id")))
            FStore->DeleteAppPassword(account->ID, *id);
        ForgetDavSignIns(account->ID);
        return SeeOther(ARes, back);
    }
    if (act == "Create") {
        std::string name = AReq.get_param_value("DeviceName");
        // For a name of blanks only, the search gives npos and erase clears everything; the next
        // line then computes npos + 1, which is 0, and leaves the text empty for the check below.
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name.empty() || !IsValidUtf8(name) || Utf8Length(name) > 50 || HasControlChars(name)) {
            page.Message = PageText(lang, "Please give the device a name of at most 50 characters!");
        } else if (FStore->ListAppPasswords(account->ID).size() >= kMaxAppPasswords) {
            page.Message = PageText(lang, "An account can have at most 50 app passwords!");
        } else {
            // No redirect here, unlike the other actions: the store gets only a hash, so this
            // reply is the one chance to show the password.
            page.NewName = name;
            page.NewPassword = NewAppPassword();
            FStore->AddAppPassword(account->ID, name, SessionTokenHash(page.NewPassword), Now());
        }
    }
    page.Name = account->Name;
    const std::string host = AReq.get_header_value("Host");
    page.ServerAddress = "https://" + (host.empty() ? std::string("localhost") : host) + "/dav/";
    // Read after a creation, so that the new entry is in the list.
    page.Passwords = FStore->ListAppPasswords(account->ID);
    // The page may hold a new app password in clear text, which no cache should keep.
    ARes.set_header("Cache-Control", "no-store");
    SendHtml(ARes, PageHtml(lang, title, AccountPageBody(lang, page), self),
             page.Message.empty() ? 200 : 400);
}

void TNimbraServer::FeedbackPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    std::string name;
    std::string email;
    std::string text;
    std::string error;
    bool sent = false;
    if (AReq.method == "POST") {
        name = AReq.get_param_value("Name");
        email = AReq.get_param_value("Email");
        text = AReq.get_param_value("Message");
        TFeedback feedback;
        feedback.Time = Now();
        feedback.Address = AReq.remote_addr;
        feedback.Name = name;
        feedback.Email = email;
        feedback.Message = text;
        // Add returns an empty text on success and otherwise the reason, which the page shows.
        error = FFeedback->Add(feedback);
        sent = error.empty();
    }
    // The key is compared without regard to case; if several match, the last one listed wins.
    std::string contact;
    for (const auto& [key, value] : FStore->ListConstants())
        if (strcasecmp(key.c_str(), "FeedbackContact") == 0)
            contact = value;
    const std::string body = FeedbackPageBody(lang, contact, sent, error, name, email, text);
    if (sent)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"));
    // The status hangs on the wording: a reason that begins with "Too many" gives 429, any other
    // 400. Rewording that reason in Add changes the status.
    const int status = error.empty() ? 200 : error.find("Too many") == 0 ? 429 : 400;
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"), status);
}

} // namespace nimbra
