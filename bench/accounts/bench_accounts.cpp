// The cost of one local password check, the price of every sign-in and of
// every guess at a copied ktSys.db.
//   accounts.verify_password_ms      one check of the right password against
//                                    its stored hash (median of 15)
//   accounts.verify_password_cpu_ms  the CPU time of that check (median)
//   accounts.hash_password_ms        storing a new password (median of 5)
//   accounts.signin_old_digest_ms    a sign-in of an account whose column
//                                    still holds an old digest: the check,
//                                    the new hash and its write (median of 5)
#include "KorvantaCommon.h"
#include "LocalPassword.h"
#include "LocalUserDBModel.h"
#include "SysDBSchema.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct TTimes {
    std::vector<double> Wall;
    std::vector<double> Cpu;
};

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

template <typename TFunc> TTimes Measure(int ARuns, TFunc AFunc) {
    TTimes times;
    for (int i = 0; i < ARuns; ++i) {
        const double cpu = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        AFunc(i);
        times.Wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        times.Cpu.push_back(ThreadCpuMs() - cpu);
    }
    return times;
}

void Print(const char* AKey, double AValue) {
    std::printf("%s: %.1f\n", AKey, AValue);
}

} // namespace

int main() {
    const QString password = QStringLiteral("密码 Bench pw 1");
    const QString stored = HashLocalPassword(password);
    if (!IsLocalPasswordHash(stored)) {
        std::fprintf(stderr, "bench_accounts: the password could not be hashed\n");
        return 1;
    }
    bool allRight = true;
    const TTimes verify = Measure(15, [&](int) {
        allRight = allRight && CheckLocalPassword(stored, password) == TLocalPasswordMatch::lpmRight;
    });
    const TTimes hash =
        Measure(5, [&](int) { allRight = allRight && !HashLocalPassword(password).isEmpty(); });

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ktSys.db"));
    CreateSysDB(file, QStringLiteral("admin pw"));
    TLocalUserDBModel store(file);
    for (int i = 0; i < 5; ++i) {
        TKtLocalUserDB user;
        user.FName = QStringLiteral("old%1").arg(i);
        user.FPassword = MD5Hex(password);
        user.FType = 1;
        allRight = allRight && store.AddLocalUser(user);
    }
    const TTimes oldSignIn = Measure(5, [&](int AIndex) {
        TKtLoginUserInfo info;
        QString msg;
        allRight = allRight && store.LoginValidate(QStringLiteral("old%1").arg(AIndex), password, info, msg);
    });
    if (!allRight) {
        std::fprintf(stderr, "bench_accounts: a check gave the wrong answer\n");
        return 1;
    }
    Print("accounts.verify_password_ms", Median(verify.Wall));
    Print("accounts.verify_password_cpu_ms", Median(verify.Cpu));
    Print("accounts.hash_password_ms", Median(hash.Wall));
    Print("accounts.signin_old_digest_ms", Median(oldSignIn.Wall));
    return 0;
}
