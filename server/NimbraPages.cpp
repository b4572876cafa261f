/*
 * Renders the service's web pages in English, simplified or traditional Chinese, checks the
 * minimum for a registration and keeps the feedback box. PageLanguage picks the language, the Body
 * functions build a page's inner markup from translated and escaped texts, and PageHtml sets such
 * markup into a whole document with its links. The English text is itself the key of its
 * translations, so an error can travel as an English sentence and be translated when shown.
 * TFeedbackBox checks a message, holds its address to a rate and appends one JSON line to a file,
 * which List reads back.
 */
#include "NimbraPages.h"

#include "NimbraText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace nimbra {

namespace {

// Both pointers refer to string literals, so the struct can be copied freely. An entry's key must
// match the text passed to PageText byte for byte, or the Chinese pages show the English text. A
// key with %s needs %s in both translations too, because the argument is put in after the
// translation is chosen.
struct TTexts {
    const char* Zh;
    const char* Tw;
};

// English text -> simplified and traditional Chinese, by page.
using TTextEntry = std::pair<std::string_view, TTexts>;

// The start page and the links of every page.
const TTextEntry kStartPageTexts[] = {
    {"Nimbra", {"Nimbra", "Nimbra"}},
    {"Back to the start page", {"返回首页", "返回首頁"}},
    {"This is a Nimbra service: it keeps the contacts of the contact manager's cloud accounts and keeps "
     "them in step between computers.",
     {"这是一个 Nimbra 服务：它保存联系人管理器云账号的联系人，并让多台电脑上的联系人保持同步。",
      "這是一個 Nimbra 服務：它保存聯絡人管理程式雲端帳號的聯絡人，並讓多台電腦上的聯絡人保持同步。"}},
    {"Set the contact manager's service address to this server's address, sign in with a cloud account, "
     "and your contacts are uploaded and downloaded in the background.",
     {"把联系人管理器的服务地址设为本服务器的地址，用云账号登录，联系人就会在后台上传和下载。",
      "把聯絡人管理程式的服務位址設為本伺服器的位址，用雲端帳號登入，聯絡人就會在背景上傳和下載。"}},
    {"Register a cloud account", {"注册云账号", "註冊雲端帳號"}},
    {"Help", {"帮助", "說明"}},
    {"Feedback", {"意见反馈", "意見回饋"}},
};

// The help page.
const TTextEntry kHelpTexts[] = {
    {"Nimbra Contacts Help", {"Nimbra 联系人帮助", "Nimbra 聯絡人說明"}},
    {"Cloud accounts", {"云账号", "雲端帳號"}},
    {"Sign in with a cloud account in the sign-in dialog. The local account you bind to it keeps a copy "
     "of the account's contacts.",
     {"在登录对话框中用云账号登录。与它绑定的本地账号保存该账号联系人的副本。",
      "在登入對話方塊中用雲端帳號登入。與它綁定的本機帳號保存該帳號聯絡人的副本。"}},
    {"Synchronisation", {"同步", "同步"}},
    {"Every change you make is queued and uploaded within half a minute; the service's contacts and tags "
     "are fetched every five minutes while the queue is empty. The intervals and whether photos travel "
     "too are set in the options.",
     {"您的每个修改都会排入队列，并在半分钟内上传；队列为空时，每五分钟取回一次服务上的联系人和群组。"
      "间隔时间以及是否同步照片可以在选项中设置。",
      "您的每個修改都會排入佇列，並在半分鐘內上傳；佇列為空時，每五分鐘取回一次服務上的聯絡人和群組。"
      "間隔時間以及是否同步相片可以在選項中設定。"}},
    {"Offline", {"离线", "離線"}},
    {"When the service cannot be reached the window title shows Offline and the session is closed; your "
     "local contacts stay.",
     {"无法连接服务时，窗口标题显示“离线”，会话随之结束；您的本地联系人保持不变。",
      "無法連線服務時，視窗標題顯示「離線」，工作階段隨之結束；您的本機聯絡人保持不變。"}},
};

// The registration page and the account rules it reports.
const TTextEntry kRegistrationTexts[] = {
    {"Register a Nimbra account", {"注册 Nimbra 账号", "註冊 Nimbra 帳號"}},
    {"Register", {"注册", "註冊"}},
    {"User name", {"用户名", "使用者名稱"}},
    {"Password", {"密码", "密碼"}},
    {"Password again", {"再次输入密码", "再次輸入密碼"}},
    {"Nickname", {"昵称", "暱稱"}},
    {"E-mail", {"电子邮件", "電子郵件"}},
    {"At least 3 characters, without spaces.",
     {"至少 3 个字符，不能有空格。", "至少 3 個字元，不能有空格。"}},
    {"At least 6 characters.", {"至少 6 个字符。", "至少 6 個字元。"}},
    {"This service does not take new accounts. Please ask its administrator for one.",
     {"本服务不接受新账号注册。请向管理员申请账号。", "本服務不接受新帳號註冊。請向管理員申請帳號。"}},
    {"The two passwords do not match!", {"两次输入的密码不一致！", "兩次輸入的密碼不一致！"}},
    {"The user name must have at least 3 characters!",
     {"用户名至少需要 3 个字符！", "使用者名稱至少需要 3 個字元！"}},
    {"The user name must not contain spaces!", {"用户名不能包含空格！", "使用者名稱不能包含空格！"}},
    {"The password must have at least 6 characters!", {"密码至少需要 6 个字符！", "密碼至少需要 6 個字元！"}},
    {"The user name can not be empty!", {"用户名不能为空！", "使用者名稱不可空白！"}},
    {"The user name contains invalid characters!", {"用户名包含无效字符！", "使用者名稱包含無效字元！"}},
    {"The user name can not be longer than 50 characters!",
     {"用户名不能超过 50 个字符！", "使用者名稱不可超過 50 個字元！"}},
    {"The password can not be empty!", {"密码不能为空！", "密碼不可空白！"}},
    {"The password contains invalid characters!", {"密码包含无效字符！", "密碼包含無效字元！"}},
    {"Use letters, digits and the symbols of an English keyboard: other characters cannot be told apart by "
     "the service",
     {"请使用字母、数字和英文键盘上的符号：服务无法区分其他字符",
      "請使用字母、數字和英文鍵盤上的符號：服務無法區分其他字元"}},
    {"The password can not be longer than 128 characters!",
     {"密码不能超过 128 个字符！", "密碼不可超過 128 個字元！"}},
    {"The nickname must be at most 50 characters without control characters!",
     {"昵称最多 50 个字符，且不能包含控制字符！", "暱稱最多 50 個字元，且不可包含控制字元！"}},
    {"The e-mail address must be at most 100 characters without control characters!",
     {"电子邮件地址最多 100 个字符，且不能包含控制字符！",
      "電子郵件地址最多 100 個字元，且不可包含控制字元！"}},
    {"The e-mail address is not valid!", {"电子邮件地址无效！", "電子郵件地址無效！"}},
    {"The user name \"%s\" is already taken!", {"用户名 “%s” 已被使用！", "使用者名稱「%s」已被使用！"}},
    {"The account \"%s\" has been created.", {"账号 “%s” 已创建。", "帳號「%s」已建立。"}},
    {"To sign in, open the contact manager's sign-in window, choose the cloud sign-in (\"Cloud Login\") "
     "and "
     "enter this user name and password. The first time, you choose the local account that keeps the "
     "cloud "
     "account's contacts.",
     {"登录方法：打开联系人管理器的登录窗口，选择云账号登录（“云账号登录”），输入此用户名和密码。"
      "第一次登录时，请选择保存该云账号联系人的本地账号。",
      "登入方法：開啟聯絡人管理程式的登入視窗，選擇雲端帳號登入（「雲端帳號登入」），輸入此使用者名稱和密"
      "碼。"
      "第一次登入時，請選擇保存該雲端帳號聯絡人的本機帳號。"}},
    {"Read the help", {"阅读帮助", "閱讀說明"}},
};

// The feedback page.
const TTextEntry kFeedbackTexts[] = {
    {"Thank you for helping to improve the contact manager.",
     {"感谢您帮助改进联系人管理器。", "感謝您協助改進聯絡人管理程式。"}},
    {"You can also write to: %s", {"您也可以写信至：%s", "您也可以寫信至：%s"}},
    {"Your name (optional)", {"您的姓名（可选）", "您的姓名（選填）"}},
    {"Your e-mail, for an answer (optional)",
     {"您的电子邮件，用于回复（可选）", "您的電子郵件，用於回覆（選填）"}},
    {"Message", {"留言", "留言"}},
    {"Send", {"发送", "送出"}},
    {"Please write a message!", {"请填写留言！", "請填寫留言！"}},
    {"The message can have at most 4000 characters!", {"留言最多 4000 个字符！", "留言最多 4000 個字元！"}},
    {"The name and the e-mail address can have at most 100 characters each!",
     {"姓名和电子邮件地址各最多 100 个字符！", "姓名和電子郵件地址各最多 100 個字元！"}},
    {"The text contains invalid characters!", {"文字包含无效字符！", "文字包含無效字元！"}},
    {"Too many messages from your address. Please try again later.",
     {"来自您地址的留言过多，请稍后再试。", "來自您位址的留言過多，請稍後再試。"}},
    {"The feedback box is full. Please try again later.",
     {"留言箱已满，请稍后再试。", "留言箱已滿，請稍後再試。"}},
    {"The message could not be stored. Please try again later.",
     {"无法保存留言，请稍后再试。", "無法保存留言，請稍後再試。"}},
    {"Thank you! Your message has been passed on to the operator of this service.",
     {"谢谢！您的留言已转交本服务的运营者。", "謝謝！您的留言已轉交本服務的營運者。"}},
    {"Feedback is not taken by this service.", {"本服务不接受留言。", "本服務不接受留言。"}},
};

// The account page: sign-in, the set-up of a phone, app passwords.
const TTextEntry kAccountTexts[] = {
    {"Your account", {"您的账号", "您的帳號"}},
    {"Your account and phone set-up", {"您的账号与手机设置", "您的帳號與手機設定"}},
    {"Sign in", {"登录", "登入"}},
    {"Sign out", {"退出登录", "登出"}},
    {"The user name or password is incorrect!", {"用户名或密码不正确！", "使用者名稱或密碼不正確！"}},
    {"Signed in as %s.", {"已登录为 %s。", "已登入為 %s。"}},
    {"Set up a phone or another address book", {"设置手机或其他通讯录", "設定手機或其他通訊錄"}},
    {"Add a CardDAV account on the phone or in the address book (on Android through a CardDAV sync app) "
     "and type in:",
     {"在手机或通讯录程序中添加一个 CardDAV 账号（Android 上通过 CardDAV 同步应用），然后输入：",
      "在手機或通訊錄程式中新增一個 CardDAV 帳號（Android 上透過 CardDAV 同步應用程式），然後輸入："}},
    {"Server address", {"服务器地址", "伺服器位址"}},
    {"An app password created below, one for each device (not the password of your account).",
     {"在下方创建的应用专用密码，每台设备一个（不是您账号的密码）。",
      "在下方建立的應用程式專用密碼，每台裝置一個（不是您帳號的密碼）。"}},
    {"The address must start with https: the connection is encrypted by the operator's web server. Your "
     "contacts then appear on the phone, and what you change there appears in the contact manager at its "
     "next synchronisation.",
     {"地址必须以 https 开头：连接由运营者的网页服务器加密。之后您的联系人会出现在手机上，"
      "您在手机上的修改会在联系人管理器下次同步时出现。",
      "位址必須以 https 開頭：連線由營運者的網頁伺服器加密。之後您的聯絡人會出現在手機上，"
      "您在手機上的修改會在聯絡人管理程式下次同步時出現。"}},
    {"App passwords", {"应用专用密码", "應用程式專用密碼"}},
    {"Device name", {"设备名称", "裝置名稱"}},
    {"Create an app password", {"创建应用专用密码", "建立應用程式專用密碼"}},
    {"The app password for \"%s\" is shown only this once:",
     {"“%s” 的应用专用密码只显示这一次：", "「%s」的應用程式專用密碼只顯示這一次："}},
    {"Revoke", {"撤销", "撤銷"}},
    {"Created", {"创建时间", "建立時間"}},
    {"Last used", {"最后使用", "最後使用"}},
    {"never", {"从未", "從未"}},
    {"No app passwords yet.", {"还没有应用专用密码。", "還沒有應用程式專用密碼。"}},
    {"Please give the device a name of at most 50 characters!",
     {"请为设备命名，最多 50 个字符！", "請為裝置命名，最多 50 個字元！"}},
    {"An account can have at most 50 app passwords!",
     {"一个账号最多可以有 50 个应用专用密码！", "一個帳號最多可以有 50 個應用程式專用密碼！"}},
};

// Joins the page tables into one map on the first call and keeps it for the life of the program;
// C++ runs this initialiser once even when several threads arrive together. The keys are views of
// string literals, so they stay valid.
const std::unordered_map<std::string_view, TTexts>& Table() {
    static const std::unordered_map<std::string_view, TTexts> table = [] {
        std::unordered_map<std::string_view, TTexts> t;
        // The arrays differ in length and hence in type; as spans they share one type and can
        // stand in one list. insert keeps an entry that is already there, so if two tables held
        // the same English text, the translation from the earlier table would be used on every
        // page.
        for (const auto& texts :
             {std::span<const TTextEntry>(kStartPageTexts), std::span<const TTextEntry>(kHelpTexts),
              std::span<const TTextEntry>(kRegistrationTexts), std::span<const TTextEntry>(kFeedbackTexts),
              std::span<const TTextEntry>(kAccountTexts)})
            t.insert(texts.begin(), texts.end());
        return t;
    }();
    return table;
}

// Works byte by byte, which is enough for language tags. The cast is needed because tolower is
// undefined for negative values other than EOF, and a plain char can be negative from 0x80 on.
std::string Lower(std::string_view AText) {
    std::string s(AText);
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes more than the ASCII blanks: also the no-break spaces, the typographic spaces from U+2000,
// the ideographic space U+3000 and the invisible U+200B and U+FEFF. Without the last two, a user
// name could hold characters that nobody sees.
bool IsBlank(char32_t ACode) {
    return ACode == U' ' || ACode == U'\t' || ACode == U'\n' || ACode == U'\r' || ACode == U'\v' ||
           ACode == U'\f' || ACode == 0x00A0 || ACode == 0x1680 || (ACode >= 0x2000 && ACode <= 0x200B) ||
           ACode == 0x2028 || ACode == 0x2029 || ACode == 0x202F || ACode == 0x205F || ACode == 0x3000 ||
           ACode == 0xFEFF;
}

// Testing single bytes is enough for UTF-8, as every byte of a multi-byte character is 0x80 or
// above and matches neither range. Tab, line feed and carriage return pass because a message may
// have several lines; NUL, escape and DEL do not.
bool HasControl(std::string_view AText) {
    return std::any_of(AText.begin(), AText.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7F;
    });
}

// Steady time, not the wall clock: it never runs backwards, so the elapsed time in TakeToken
// cannot turn negative and take tokens away. The value means something only as a difference within
// one run, so it must not be stored.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// A choice in AParam (zh, tw or en, in upper or lower case) wins over the browser's header. Any
// other value counts as no choice and the header decides; if that names neither Chinese nor
// English, the page is English. Only the first 200 bytes of the header are looked at, which bounds
// the work.
TPageLang PageLanguage(std::string_view AParam, std::string_view AAcceptLanguage) {
    const std::string param = Lower(AParam);
    if (param == "zh")
        return TPageLang::Zh;
    if (param == "tw")
        return TPageLang::Tw;
    if (param == "en")
        return TPageLang::En;
    // The first language the browser names decides.
    const std::string accept = Lower(AAcceptLanguage.substr(0, 200));
    // Takes the tags in the order written and does not weigh their q values. Languages without a
    // translation are passed over: for "fr-FR, zh-HK;q=0.8, en;q=0.5" the first tag matches
    // nothing and the second, as "zh-hk", gives traditional Chinese.
    std::size_t pos = 0;
    while (pos < accept.size()) {
        std::size_t end = accept.find(',', pos);
        if (end == std::string::npos)
            end = accept.size();
        std::string tag = accept.substr(pos, end - pos);
        // Cuts off a weight such as ";q=0.8"; without a semicolon find gives npos and substr keeps
        // the whole tag.
        tag = tag.substr(0, tag.find(';'));
        // A tag of blanks only is emptied here, since npos as a length means everything. On the
        // next line npos + 1 then wraps to 0, which is a valid position in the empty string.
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        if (tag.rfind("zh", 0) == 0) {
            // Taiwan, Hong Kong, Macau and the script tag Hant get traditional characters; a plain
            // "zh" or "zh-cn" falls through to simplified.
            if (tag.find("tw") != std::string::npos || tag.find("hk") != std::string::npos ||
                tag.find("mo") != std::string::npos || tag.find("hant") != std::string::npos)
                return TPageLang::Tw;
            return TPageLang::Zh;
        }
        if (tag.rfind("en", 0) == 0)
            return TPageLang::En;
        pos = end + 1;
    }
    return TPageLang::En;
}

// Gives the codes that PageLanguage accepts as AParam, so the language written into a link or a
// hidden field reads back as the same one. A new language has to be added in both places.
const char* PageLangCode(TPageLang ALang) {
    switch (ALang) {
    case TPageLang::Zh:
        return "zh";
    case TPageLang::Tw:
        return "tw";
    case TPageLang::En:
        break;
    }
    return "en";
}

// English needs no lookup, and a key without a translation comes back as it is, so a forgotten
// entry shows English instead of an empty place. The result is plain text and has to be escaped
// before it goes into a page.
std::string PageText(TPageLang ALang, std::string_view AKey) {
    if (ALang != TPageLang::En) {
        const auto it = Table().find(AKey);
        if (it != Table().end())
            return ALang == TPageLang::Zh ? it->second.Zh : it->second.Tw;
    }
    return std::string(AKey);
}

// The argument goes in after the lookup, because a key that already held the name would not be
// found. Only the first %s is replaced and the inserted text is not searched again, so a device
// called "%s" shows under just that name. A text without %s is returned unchanged, and the result
// is not escaped.
std::string PageText(TPageLang ALang, std::string_view AKey, std::string_view AArg) {
    std::string text = PageText(ALang, AKey);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, AArg);
    return text;
}

// ATitle is escaped here, while ABody and APath go in as they are. ABody must be finished markup
// with its user data escaped, and APath must be fit for an href attribute. APath should carry no
// language of its own, as the links below append the l parameter.
std::string PageHtml(TPageLang ALang, const std::string& ATitle, const std::string& ABody,
                     const std::string& APath, bool AHomeLink) {
    // The lang attribute names the script, which browsers use to choose fitting Chinese fonts, so
    // it differs from the short codes that PageLangCode writes into links.
    const char* htmlLang = ALang == TPageLang::Zh ? "zh-Hans" : ALang == TPageLang::Tw ? "zh-Hant" : "en";
    std::string nav = "<nav>";
    if (AHomeLink)
        nav += "<a href=\"/?l=" + std::string(PageLangCode(ALang)) + "\">&larr; " +
               HtmlEscape(PageText(ALang, "Back to the start page")) + "</a> &middot; ";
    // The same page in the other languages.
    const char* sep = APath.find('?') == std::string::npos ? "?" : "&amp;";
    const std::pair<TPageLang, const char*> langs[] = {
        {TPageLang::En, "English"}, {TPageLang::Zh, "简体中文"}, {TPageLang::Tw, "繁體中文"}};
    bool first = true;
    for (const auto& [lang, name] : langs) {
        nav += first ? "" : " | ";
        first = false;
        // The current language is shown as bold text and the others as links. A path
        // "/Docs/DocView.aspx?t=help" already has a question mark, so the language follows after
        // an escaped ampersand; the path "/" gets "?l=tw" instead.
        if (lang == ALang)
            nav += std::string("<b>") + name + "</b>";
        else
            nav += "<a href=\"" + APath + sep + "l=" + PageLangCode(lang) + "\">" + name + "</a>";
    }
    nav += "</nav>";
    return "<!DOCTYPE html>\n<html lang=\"" + std::string(htmlLang) +
           "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           HtmlEscape(ATitle) +
           "</title><style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}"
           "label{display:block;margin-top:.6em}input,textarea{width:100%;padding:.3em;box-sizing:border-box}"
           "textarea{height:10em}.err{color:#a00}.ok{color:#070}.hint{color:#555;font-size:.9em}"
           "nav{margin-bottom:1em;font-size:.9em}</style></head><body>" +
           nav + "<h1>" + HtmlEscape(ATitle) + "</h1>\n" + ABody + "\n</body></html>\n";
}

// Each link carries the current language in l, so the choice lasts from page to page. The link to
// the registration form appears only when AAllowRegistration is set.
std::string HomePageBody(TPageLang ALang, bool AAllowRegistration) {
    const std::string l = PageLangCode(ALang);
    // Translates first and escapes second. The other way round, a text with quotes or an ampersand
    // would no longer match its key in the table. The other Body functions use the same helper.
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    std::string body =
        "<p>" +
        t("This is a Nimbra service: it keeps the contacts of the contact manager's cloud accounts and keeps "
          "them in step between computers.") +
        "</p><p>" +
        t("Set the contact manager's service address to this server's address, sign in with a cloud account, "
          "and your contacts are uploaded and downloaded in the background.") +
        "</p><ul>";
    if (AAllowRegistration)
        body += "<li><a href=\"/Users/UserRegister.aspx?l=" + l + "\">" + t("Register a cloud account") +
                "</a></li>";
    body +=
        "<li><a href=\"/Users/Account.aspx?l=" + l + "\">" + t("Your account and phone set-up") + "</a></li>";
    body += "<li><a href=\"/Docs/DocView.aspx?t=help&amp;l=" + l + "\">" + t("Help") +
            "</a></li>"
            "<li><a href=\"/korvanta2012/contact.html?l=" +
            l + "\">" + t("Feedback") + "</a></li></ul>";
    return body;
}

// The pieces of each literal are joined by the compiler, and the joined text has to equal its key
// in kHelpTexts, blanks at the seams included. A wording changed here but not there turns that
// paragraph English on the Chinese pages.
std::string HelpPageBody(TPageLang ALang) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    return "<h2>" + t("Cloud accounts") + "</h2><p>" +
           t("Sign in with a cloud account in the sign-in dialog. The local account you bind to it keeps a "
             "copy "
             "of the account's contacts.") +
           "</p><h2>" + t("Synchronisation") + "</h2><p>" +
           t("Every change you make is queued and uploaded within half a minute; the service's contacts and "
             "tags "
             "are fetched every five minutes while the queue is empty. The intervals and whether photos "
             "travel "
             "too are set in the options.") +
           "</p><h2>" + t("Offline") + "</h2><p>" +
           t("When the service cannot be reached the window title shows Offline and the session is closed; "
             "your "
             "local contacts stay.") +
           "</p>";
}

// Gives the notice alone, without a form, so there is nothing to fill in or send.
std::string RegistrationClosedBody(TPageLang ALang) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    return "<p>" + t("This service does not take new accounts. Please ask its administrator for one.") +
           "</p>";
}

// AName is put into the translated sentence first and the whole is escaped once. A name with an
// ampersand therefore shows as typed; escaping it beforehand as well would make the entity
// visible.
std::string RegisteredBody(TPageLang ALang, const std::string& AName) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    const std::string l = PageLangCode(ALang);
    return "<p class=\"ok\">" + HtmlEscape(PageText(ALang, "The account \"%s\" has been created.", AName)) +
           "</p><p>" +
           t("To sign in, open the contact manager's sign-in window, choose the cloud "
             "sign-in (\"Cloud Login\") and enter this user name and password. The first "
             "time, you choose the local account that keeps the cloud account's "
             "contacts.") +
           "</p><p><a href=\"/Docs/DocView.aspx?t=help&amp;l=" + l + "\">" + t("Read the help") + "</a></p>";
}

// AMessage must already be in the page's language, as it is escaped but not looked up, unlike
// AError in FeedbackPageBody. Name, nickname and e-mail return to their fields after a refused
// attempt; the passwords are not parameters, so they never appear in the page and must be typed
// again. The password pattern allows the characters from space to tilde, the printable ASCII
// range. The minimum lengths 3 and 6 are written out here and must be kept in step with
// kMinNameChars and kMinPasswordChars.
std::string RegisterFormBody(TPageLang ALang, const std::string& AMessage, const std::string& AName,
                             const std::string& ANick, const std::string& AEmail) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    std::string body;
    if (!AMessage.empty())
        body += "<p class=\"err\">" + HtmlEscape(AMessage) + "</p>";
    // The browser checks the same minimum before sending; the handler
    // checks it again.
    body += "<form method=\"post\" action=\"/Users/UserRegister.aspx\">"
            "<input type=\"hidden\" name=\"l\" value=\"" +
            std::string(PageLangCode(ALang)) +
            "\">"
            "<label>" +
            t("User name") +
            " <input name=\"UserName\" required minlength=\"3\" maxlength=\"50\" "
            "pattern=\"[^\\s]+\" autocomplete=\"username\" value=\"" +
            HtmlEscape(AName) +
            "\"></label>"
            "<div class=\"hint\">" +
            t("At least 3 characters, without spaces.") +
            "</div>"
            "<label>" +
            t("Password") +
            " <input name=\"Password\" type=\"password\" required minlength=\"6\" "
            "maxlength=\"128\" pattern=\"[ -~]+\" autocomplete=\"new-password\"></label>"
            "<div class=\"hint\">" +
            t("At least 6 characters.") + " " + t(kCloudPasswordCharsText) +
            "</div>"
            "<label>" +
            t("Password again") +
            " <input name=\"Password2\" type=\"password\" required minlength=\"6\" "
            "maxlength=\"128\" autocomplete=\"new-password\"></label>"
            "<label>" +
            t("Nickname") + " <input name=\"NickName\" maxlength=\"50\" value=\"" + HtmlEscape(ANick) +
            "\"></label>"
            "<label>" +
            t("E-mail") + " <input name=\"Email\" type=\"email\" maxlength=\"100\" value=\"" +
            HtmlEscape(AEmail) +
            "\"></label>"
            "<p><button type=\"submit\">" +
            t("Register") + "</button></p></form>";
    return body;
}

// AError is looked up as an English key, the form in which TFeedbackBox::Add returns its refusals,
// so it must not be translated beforehand. Name, e-mail and message are put back into the form, so
// a refused sender does not have to write them again. An empty AContact leaves out the line with
// the address.
std::string FeedbackPageBody(TPageLang ALang, const std::string& AContact, bool ASent,
                             const std::string& AError, const std::string& AName, const std::string& AEmail,
                             const std::string& AText) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    std::string body = "<p>" + t("Thank you for helping to improve the contact manager.") + "</p>";
    if (!AContact.empty())
        body += "<p>" + HtmlEscape(PageText(ALang, "You can also write to: %s", AContact)) + "</p>";
    // Ends the page with the thanks and no form. As this comes before AError is looked at, ASent
    // wins if both are given.
    if (ASent)
        return body + "<p class=\"ok\">" +
               t("Thank you! Your message has been passed on to the operator of this service.") + "</p>";
    if (!AError.empty())
        body += "<p class=\"err\">" + t(AError) + "</p>";
    body += "<form method=\"post\" action=\"/korvanta2012/contact.html\">"
            "<input type=\"hidden\" name=\"l\" value=\"" +
            std::string(PageLangCode(ALang)) +
            "\">"
            "<label>" +
            t("Your name (optional)") + " <input name=\"Name\" maxlength=\"100\" value=\"" +
            HtmlEscape(AName) +
            "\"></label>"
            "<label>" +
            t("Your e-mail, for an answer (optional)") +
            " <input name=\"Email\" type=\"email\" maxlength=\"100\" value=\"" + HtmlEscape(AEmail) +
            "\"></label>"
            "<label>" +
            t("Message") + " <textarea name=\"Message\" required maxlength=\"4000\">" + HtmlEscape(AText) +
            "</textarea></label>"
            "<p><button type=\"submit\">" +
            t("Send") + "</button></p></form>";
    return body;
}

// As in RegisterFormBody, AMessage comes in translated and only the name is filled in again. The
// hidden act field marks the request as a sign-in, since the forms of AccountPageBody post to the
// same address with other values.
std::string AccountSignInBody(TPageLang ALang, const std::string& AMessage, const std::string& AName) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    std::string body;
    if (!AMessage.empty())
        body += "<p class=\"err\">" + HtmlEscape(AMessage) + "</p>";
    return body +
           "<form method=\"post\" action=\"/Users/Account.aspx\">"
           "<input type=\"hidden\" name=\"act\" value=\"SignIn\">"
           "<input type=\"hidden\" name=\"l\" value=\"" +
           PageLangCode(ALang) + "\"><label>" + t("User name") +
           " <input name=\"UserName\" required autocomplete=\"username\" value=\"" + HtmlEscape(AName) +
           "\"></label><label>" + t("Password") +
           " <input name=\"Password\" type=\"password\" required autocomplete=\"current-password\"></label>"
           "<p><button type=\"submit\">" +
           t("Sign in") + "</button></p></form>";
}

// Shows the page of a signed-in account: sign-out, the data to type into a phone, then the app
// passwords. APage.Message must already be translated, and names are plain text that is escaped
// here. Each action is a small form of its own, so a click sends only the fields of that action.
std::string AccountPageBody(TPageLang ALang, const TAccountPage& APage) {
    auto t = [&](std::string_view AKey) { return HtmlEscape(PageText(ALang, AKey)); };
    const std::string l = PageLangCode(ALang);
    // AInner goes in unescaped, so callers pass finished markup. AAct tells sign-out, creation and
    // revocation apart, as they share one address, and l keeps the language over the post.
    auto form = [&](const std::string& AAct, const std::string& AInner) {
        return "<form method=\"post\" action=\"/Users/Account.aspx\"><input type=\"hidden\" name=\"act\" "
               "value=\"" +
               AAct + "\"><input type=\"hidden\" name=\"l\" value=\"" + l + "\">" + AInner + "</form>";
    };
    // Takes Unix seconds and shows them in UTC without naming the zone: 86400 gives "1970-01-02
    // 00:00". gmtime_r fills the local tm, where gmtime would use one buffer shared by all
    // threads.
    auto date = [](std::int64_t ATime) {
        char text[32] = "";
        const std::time_t time = static_cast<std::time_t>(ATime);
        std::tm tm{};
        gmtime_r(&time, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
        return std::string(text);
    };
    std::string body = "<p>" + HtmlEscape(PageText(ALang, "Signed in as %s.", APage.Name)) + "</p>" +
                       form("SignOut", "<button type=\"submit\">" + t("Sign out") + "</button>");
    body += "<h2 id=\"setup\">" + t("Set up a phone or another address book") + "</h2><p>" +
            t("Add a CardDAV account on the phone or in the address book (on Android through a CardDAV sync "
              "app) and type in:") +
            "</p><dl><dt>" + t("Server address") + "</dt><dd><code>" + HtmlEscape(APage.ServerAddress) +
            "</code></dd><dt>" + t("User name") + "</dt><dd><code>" + HtmlEscape(APage.Name) +
            "</code></dd><dt>" + t("Password") + "</dt><dd>" +
            t("An app password created below, one for each device (not the password of your account).") +
            "</dd></dl><p class=\"hint\">" +
            t("The address must start with https: the connection is encrypted by the operator's web server. "
              "Your contacts then appear on the phone, and what you change there appears in the contact "
              "manager at its next synchronisation.") +
            "</p>";
    body += "<h2 id=\"apppasswords\">" + t("App passwords") + "</h2>";
    if (!APage.Message.empty())
        body += "<p class=\"err\">" + HtmlEscape(APage.Message) + "</p>";
    // Holds the password in plain text, and the sentence promises that it is shown only once. The
    // caller must therefore fill NewPassword only in the answer to its creation and leave it empty
    // otherwise, which drops this block.
    if (!APage.NewPassword.empty())
        body += "<p class=\"ok\">" +
                HtmlEscape(
                    PageText(ALang, "The app password for \"%s\" is shown only this once:", APage.NewName)) +
                "</p><p><code id=\"newpassword\" style=\"font-size:1.3em\">" + HtmlEscape(APage.NewPassword) +
                "</code></p>";
    if (APage.Passwords.empty()) {
        body += "<p>" + t("No app passwords yet.") + "</p>";
    } else {
        body += "<table><tr><th>" + t("Device name") + "</th><th>" + t("Created") + "</th><th>" +
                t("Last used") + "</th><th></th></tr>";
        // Each row has its own form with the password's ID, so a click on Revoke names exactly
        // that row. A LastUse of 0 stands for not yet used; without the test it would show as
        // 1970-01-01 00:00.
        for (const auto& p : APage.Passwords)
            body += "<tr><td>" + HtmlEscape(p.Name) + "</td><td>" + date(p.CreateTime) + "</td><td>" +
                    (p.LastUse ? date(p.LastUse) : t("never")) + "</td><td>" +
                    form("Revoke", "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(p.ID) +
                                       "\"><button type=\"submit\">" + t("Revoke") + "</button>") +
                    "</td></tr>";
        body += "</table>";
    }
    // Stands outside the branch above, so that a first password can be created while the list is
    // still empty.
    body += form("Create", "<label>" + t("Device name") +
                               " <input name=\"DeviceName\" required maxlength=\"50\"></label><p><button "
                               "type=\"submit\">" +
                               t("Create an app password") + "</button></p>");
    return body;
}

// Returns an empty string when the minimum is met, else an English sentence that is also a key in
// kRegistrationTexts. The order of the tests decides which message appears: "a b" is long enough
// but is refused for its blank. Length is counted in characters, not bytes, so a name of three
// Chinese characters counts as 3 although it takes 9 bytes. The sentences spell out the numbers 3
// and 6 and must follow the constants if those change.
std::string CheckRegistrationMinimum(std::string_view AName, std::string_view APassword) {
    const std::u32string name = DecodeUtf8(AName);
    if (name.empty())
        return "The user name can not be empty!";
    if (std::any_of(name.begin(), name.end(), IsBlank))
        return "The user name must not contain spaces!";
    if (name.size() < kMinNameChars)
        return "The user name must have at least 3 characters!";
    if (Utf8Length(APassword) < kMinPasswordChars)
        return "The password must have at least 6 characters!";
    return std::string();
}

// ---------------------------------------------------------------------------

TFeedbackBox::TFeedbackBox(std::string AFile) : TFeedbackBox(std::move(AFile), TLimits()) {}

// Only keeps the path and the limits; Add and List open the file anew on each call. An empty path
// is allowed and switches the box off: Add refuses and List returns nothing.
TFeedbackBox::TFeedbackBox(std::string AFile, TLimits ALimits) : FFile(std::move(AFile)), FLimits(ALimits) {}

// A token bucket for each address: a message costs one token, and tokens come back evenly with
// time. With a burst of 3 and 6 an hour, three messages pass at once and a fourth has to wait
// about 600 seconds. It changes FBuckets, so the caller must hold FMutex, as Add does.
bool TFeedbackBox::TakeToken(const std::string& AAddress, double ANow) {
    // At least 1, because a bucket that cannot hold a whole token would refuse every message.
    const double burst = std::max(FLimits.PerAddressBurst, 1);
    // The divisor is a double on purpose: in whole numbers 6 / 3600 would be 0 and no token would
    // ever come back.
    const double perSecond = std::max(FLimits.PerAddressPerHour, 1) / 3600.0;
    if (FBuckets.size() > 100000) // bound what a flood of addresses can use
        FBuckets.clear();
    // An address seen before keeps its bucket, since try_emplace does not overwrite. A new one
    // starts full with Last at ANow, so the refill below adds nothing to it.
    auto [it, added] = FBuckets.try_emplace(AAddress, TBucket{burst, ANow});
    TBucket& b = it->second;
    // The cap keeps a long silence from saving up more than one burst: ten hours at 6 an hour
    // would add 60 tokens, but a bucket for 3 stays at 3.
    b.Tokens = std::min(burst, b.Tokens + (ANow - b.Last) * perSecond);
    // Moves on even when the message is then refused. Nothing is lost by that, as the fraction
    // earned so far is already in Tokens: half a token after 300 seconds becomes a whole one after
    // 300 more.
    b.Last = ANow;
    if (b.Tokens < 1.0)
        return false;
    b.Tokens -= 1.0;
    return true;
}

// Returns an empty string once the message is stored, else an English sentence for
// FeedbackPageBody to translate. The texts are checked before a token is taken, so a message
// refused for its content does not count against the address. A full box or a failed write comes
// later and does use up a token.
std::string TFeedbackBox::Add(const TFeedback& AFeedback) {
    std::string message = AFeedback.Message;
    // In a message of blanks only, find_first_not_of gives npos and everything is erased, so the
    // next test catches it. Blanks at the end are kept.
    message.erase(0, message.find_first_not_of(" \t\r\n"));
    if (message.empty())
        return "Please write a message!";
    // The cast gives the third pointer the same type as the first two, which point into a const
    // object; the list needs one type. The UTF-8 test also matters for dump below, which throws on
    // invalid UTF-8.
    for (const std::string* text :
         {&AFeedback.Name, &AFeedback.Email, static_cast<const std::string*>(&message)})
        if (!IsValidUtf8(*text) || HasControl(*text))
            return "The text contains invalid characters!";
    // The limit comes from FLimits, but the sentence and the form's maxlength say 4000. Another
    // limit needs both changed, and the key in kFeedbackTexts with its translations.
    if (Utf8Length(message) > FLimits.MaxMessageChars)
        return "The message can have at most 4000 characters!";
    if (Utf8Length(AFeedback.Name) > FLimits.MaxFieldChars ||
        Utf8Length(AFeedback.Email) > FLimits.MaxFieldChars)
        return "The name and the e-mail address can have at most 100 characters each!";
    if (FFile.empty())
        return "Feedback is not taken by this service.";

    // Held until the function returns. It guards FBuckets and keeps the size test and the append
    // together, so that two threads cannot both pass the test before either has written.
    std::lock_guard lock(FMutex);
    if (!TakeToken(AFeedback.Address, NowSeconds()))
        return "Too many messages from your address. Please try again later.";
    struct stat st {};
    // stat fails while the file does not exist, and the message then goes on to create it. The
    // size is taken before the new line is added, so the file can end up above MaxFileBytes by
    // that line.
    if (::stat(FFile.c_str(), &st) == 0 && std::uint64_t(st.st_size) >= FLimits.MaxFileBytes)
        return "The feedback box is full. Please try again later.";
    const nlohmann::json line = {{"time", AFeedback.Time},
                                 {"address", AFeedback.Address},
                                 {"name", AFeedback.Name},
                                 {"email", AFeedback.Email},
                                 {"message", message}};
    // dump writes line breaks inside a message as escapes, so each message stays on one line of
    // the file. List depends on that, as it reads line by line.
    const std::string text = line.dump() + "\n";
    // One write of the whole line at the end of the file, readable by the
    // operator only.
    const int fd = ::open(FFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return "The message could not be stored. Please try again later.";
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write, as on a full disk, counts as a failure, and fsync is tried only after a whole
    // one. The sender is thus thanked only once the system has reported the line as flushed to the
    // disk.
    const bool ok = written == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? std::string() : "The message could not be stored. Please try again later.";
}

// Returns the messages in the order of the file, oldest first. If the file is missing or the path
// is empty, the stream does not open and the result is empty. Lines that cannot be read as a
// message are skipped without a report.
std::vector<TFeedback> TFeedbackBox::List() const {
    std::vector<TFeedback> result;
    std::ifstream in(FFile);
    std::string line;
    while (std::getline(in, line)) {
        // The last argument turns parse exceptions off. A line that is not JSON gives a discarded
        // value, which is no object and is passed over like a bare number or an array.
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object())
            continue;
        TFeedback f;
        try {
            // value returns the default when a key is missing but throws when the entry has
            // another type, such as a time stored as text. The catch then drops that one line and
            // reading goes on.
            f.Time = j.value("time", std::int64_t(0));
            f.Address = j.value("address", "");
            f.Name = j.value("name", "");
            f.Email = j.value("email", "");
            f.Message = j.value("message", "");
        } catch (const nlohmann::json::exception&) {
            continue; // a line of another shape
        }
        result.push_back(std::move(f));
    }
    return result;
}

// An empty directory must give an empty path, which TFeedbackBox takes as switched off. Joined
// without this test, the path would be "/feedback.jsonl" in the root directory.
std::string FeedbackFileIn(const std::string& ADataDir) {
    return ADataDir.empty() ? std::string() : ADataDir + "/feedback.jsonl";
}

} // namespace nimbra
