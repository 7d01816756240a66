/*
 * Stands in for the running server behind the console: status and health come from preset values,
 * while passwords and card issuing go through real option and log objects set up in the test's
 * folder. The overrides are const, so the state they change is mutable. Counters are atomic and
 * logged lines sit behind a mutex, so requests on several threads can update them while a test
 * reads. A separate helper writes a short-lived certificate and its key.
 */
#pragma once

#include "config/LogFile.h"
#include "config/PasswordHash.h"
#include "config/SysOption.h"
#include "console/ConsoleBackend.h"
#include "doorlock/CardIssuer.h"
#include "service/Administration.h"
#include "support/RecordingDoorlock.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// The administrator password of the console's tests.
inline constexpr const char* Password = "前台 secret";

// The running server, as a test sets it up.
class FakeBackend final : public ConsoleBackend {
public:
    explicit FakeBackend(const std::filesystem::path& folder)
        : recordStore(folder / "Client.db"), folder_(folder), options_(folder / "Option.ini", PasswordHash::Hash(Password))
    {
    }

    ServerStatus Status() const override
    {
        // The five counts all differ, so a page that shows one in another's place can be told
        // apart.
        ServerStatus status;
        status.Listener = "127.0.0.1:8886";
        status.ConnectionsOpen = 3;
        status.ConnectionsRefusedOverCap = 2;
        status.ConnectionsRefusedPeer = 5;
        status.FiasConfigured = true;
        status.FiasUp = true;
        status.RecordsPending = 4;
        status.LogEntriesLost = 7;
        status.Version = "9.8.7";
        return status;
    }
    std::vector<HealthCheck> Health() const override { return checks; }
    // Counts the checks, and how many ran at once at most.
    bool CheckPassword(std::string_view entered) const override
    {
        const int running = ++checking_;
        // Raises the maximum without a lock: with running 3 and seen 2 it tries to store 3. A
        // failed exchange reloads seen, and the loop ends once another thread has stored 3 or
        // more.
        for (int seen = mostAtOnce.load(); running > seen && !mostAtOnce.compare_exchange_weak(seen, running);) {
        }
        ++passwordChecks;
        options_.ReloadPassword();
        const bool right = options_.CheckPassword(entered);
        --checking_;
        return right;
    }
    std::string PasswordStamp() const override
    {
        options_.ReloadPassword();
        return options_.PasswordStamp();
    }
    void Log(std::string_view line) const override
    {
        std::lock_guard lock(mutex_);
        logged_.emplace_back(line);
    }
    std::filesystem::path LogFolder() const override { return folder_; }
    std::filesystem::path RecordStore() const override { return recordStore; }
    TBaseDoorlock* Doorlock() const override { return hasDriver ? &driver : nullptr; }
    // The leading :: is needed: inside the class the plain name would find this member, not the
    // free function.
    std::vector<std::string> SettingsLines() const override { return ::SettingsLines(folder_); }
    std::string ChangePassword(std::string_view newPassword) const override
    {
        options_.ChangePassword(newPassword);
        return {};
    }
    TCardIssuer CardIssuer() const override
    {
        // The issuer gets a pointer to this object's driver, so it must not be used after the
        // backend is gone.
        return TCardIssuer(options_, logFile_, nullptr, hasDriver ? &driver : nullptr, SystemClock::Instance());
    }

    std::vector<std::string> Logged() const
    {
        // Returns a copy made under the lock, so the caller can go through it while further lines
        // arrive.
        std::lock_guard lock(mutex_);
        return logged_;
    }

    std::filesystem::path recordStore;
    mutable RecordingDoorlock driver;
    // A plain bool without a lock: set it before requests run on other threads.
    bool hasDriver = true;
    mutable std::atomic<int> passwordChecks{0};
    mutable std::atomic<int> mostAtOnce{0};
    std::vector<HealthCheck> checks{{"listener", true, "accepting"}, {"log-pending", true, "0"}};

private:
    std::filesystem::path folder_;
    mutable TSysOption options_;
    // Built from folder_ and options_, so it must stay declared after both.
    mutable TLogFile logFile_{folder_ / "issuer-log", options_};
    mutable std::atomic<int> checking_{0};
    mutable std::mutex mutex_;
    mutable std::vector<std::string> logged_;
};

// A fresh self-signed certificate for 127.0.0.1 and its key (P-256, or
// RSA), as PEM files; the key readable by its owner only.
inline void WriteSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                       bool rsa = false)
{
    EVP_PKEY* pkey = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    // A failed ASSERT returns from this helper only, which must therefore return void; the calling
    // test goes on.
    ASSERT_NE(pkey, nullptr);
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Valid from a minute ago until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, as self-signed requires; the signature covers all fields, so signing
    // comes last.
    X509_set_issuer_name(x509, name);
    ASSERT_GT(X509_sign(x509, pkey, EVP_sha256()), 0);
    FILE* out = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(out, x509);
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
