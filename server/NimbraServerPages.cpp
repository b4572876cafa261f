#include "NimbraPasswordCheck.h"
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"

#include <httplib.h>

#include <strings.h>

namespace nimbra {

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
    ARouter.Get("/Docs/DocView.aspx", [](const httplib::Request& req, httplib::Response& res) {
        const TPageLang lang = RequestLanguage(req);
        SendHtml(res, PageHtml(lang, PageText(lang, "Nimbra Contacts Help"), HelpPageBody(lang),
                               "/Docs/DocView.aspx?t=help"));
    });
}

void TNimbraServer::RegisterPage(const httplib::Request& AReq, httplib::Response& ARes) {
    const TPageLang lang = RequestLanguage(AReq);
    const std::string self = "/Users/UserRegister.aspx";
    if (!FOptions.AllowRegistration)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Register"), RegistrationClosedBody(lang), self),
                        403);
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
            message = FStore->FindAccountByName(name)
                          ? PageText(lang, "The user name \"%s\" is already taken!", name)
                          : PageText(lang, CreateAccount(*FStore, name, password, nick, email));
            if (message.empty())
                return SendHtml(ARes,
                                PageHtml(lang, PageText(lang, "Register"), RegisteredBody(lang, name), self));
        }
    }
    const std::string body = RegisterFormBody(lang, message, name, nick, email);
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Register a Nimbra account"), body, self),
             message.empty() ? 200 : 400);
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
        error = FFeedback->Add(feedback);
        sent = error.empty();
    }
    std::string contact;
    for (const auto& [key, value] : FStore->ListConstants())
        if (strcasecmp(key.c_str(), "FeedbackContact") == 0)
            contact = value;
    const std::string body = FeedbackPageBody(lang, contact, sent, error, name, email, text);
    if (sent)
        return SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"));
    const int status = error.empty() ? 200 : error.find("Too many") == 0 ? 429 : 400;
    SendHtml(ARes, PageHtml(lang, PageText(lang, "Feedback"), body, "/korvanta2012/contact.html"), status);
}

} // namespace nimbra
