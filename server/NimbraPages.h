#pragma once

#include "NimbraStore.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The service's web pages for people: start page, help, registration and
// feedback, in English, simplified and traditional Chinese, and the box that
// keeps feedback messages for the operator.
namespace nimbra {

enum class TPageLang { En, Zh, Tw };

// The page's language: the "l" parameter ("en", "zh", "tw") when given,
// else the browser's Accept-Language (zh-TW, zh-HK, zh-Hant: tw; other zh:
// zh), else English.
TPageLang PageLanguage(std::string_view AParam, std::string_view AAcceptLanguage);
const char* PageLangCode(TPageLang ALang);

// A fixed text of the pages in the language; the English text is the key.
// Unknown keys come back unchanged.
std::string PageText(TPageLang ALang, std::string_view AKey);
// PageText with every "%s" replaced by AArg.
std::string PageText(TPageLang ALang, std::string_view AKey, std::string_view AArg);

// A whole page: title, the body (already HTML), a way back to the start page
// (not on the start page itself) and links to the other languages.
std::string PageHtml(TPageLang ALang, const std::string& ATitle, const std::string& ABody,
                     const std::string& APath, bool AHomeLink = true);

std::string HomePageBody(TPageLang ALang, bool AAllowRegistration);
std::string HelpPageBody(TPageLang ALang);

// The registration page: the answer when the service takes no new accounts,
// the page after an account was made, and the form (filled with what was
// entered, under the message of the last attempt).
std::string RegistrationClosedBody(TPageLang ALang);

// The account page: the sign-in form, and once signed in what to type on
// a phone and the app passwords.
struct TAccountPage {
    std::string Name;
    std::string ServerAddress;
    std::vector<TAppPassword> Passwords;
    std::string Message; // an error, translated
    std::string NewName; // a password just created: shown once
    std::string NewPassword;
};
std::string AccountSignInBody(TPageLang ALang, const std::string& AMessage, const std::string& AName);
std::string AccountPageBody(TPageLang ALang, const TAccountPage& APage);
std::string RegisteredBody(TPageLang ALang, const std::string& AName);
std::string RegisterFormBody(TPageLang ALang, const std::string& AMessage, const std::string& AName,
                             const std::string& ANick, const std::string& AEmail);

// The feedback page: the thanks once a message was taken, else the form
// (filled with what was entered) under the reason it was refused, if any.
std::string FeedbackPageBody(TPageLang ALang, const std::string& AContact, bool ASent,
                             const std::string& AError, const std::string& AName, const std::string& AEmail,
                             const std::string& AText);

// What the registration page asks beyond the account rules of the service:
// names of at least 3 characters without any blank, passwords of at least
// 6 characters. Returns the English message, empty when the input passes.
std::string CheckRegistrationMinimum(std::string_view AName, std::string_view APassword);
inline constexpr std::size_t kMinNameChars = 3;
inline constexpr std::size_t kMinPasswordChars = 6;

// One message of the feedback form.
struct TFeedback {
    std::int64_t Time = 0; // Unix seconds
    std::string Address;   // the client's address
    std::string Name;
    std::string Email;
    std::string Message;
};

// Keeps feedback messages in one file (one JSON object a line, appended),
// with limits on sizes, on the file and on messages per client address.
class TFeedbackBox {
public:
    struct TLimits {
        std::size_t MaxMessageChars = 4000;
        std::size_t MaxFieldChars = 100;
        std::uint64_t MaxFileBytes = 16u << 20;
        int PerAddressBurst = 5;    // messages at once
        int PerAddressPerHour = 20; // refilled over time
    };
    explicit TFeedbackBox(std::string AFile);
    TFeedbackBox(std::string AFile, TLimits ALimits);

    // Checks and stores one message. Returns the English reason when it was
    // refused, empty when stored.
    std::string Add(const TFeedback& AFeedback);
    // Every stored message, oldest first; lines that cannot be read are skipped.
    std::vector<TFeedback> List() const;
    const std::string& File() const { return FFile; }

private:
    bool TakeToken(const std::string& AAddress, double ANow);

    std::string FFile;
    TLimits FLimits;
    std::mutex FMutex;
    struct TBucket {
        double Tokens;
        double Last;
    };
    std::map<std::string, TBucket> FBuckets;
};

// The feedback box's file in a data folder.
std::string FeedbackFileIn(const std::string& ADataDir);

} // namespace nimbra
