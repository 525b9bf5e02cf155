#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A local system user for daemons that log in real accounts (vsftpd through
// PAM, sshd): created with a password by useradd and chpasswd, removed with
// userdel by the destructor. Needs root, as CI and the tests have.
class TestUser {
public:
    TestUser() = default;
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    // Creates the user with `home` as its home folder (not created) and a
    // login shell that PAM accepts; a leftover of an earlier run of the same
    // name is replaced.
    bool Create(const std::string& name, const std::string& password, const std::string& home);
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }

private:
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Runs a program to its end, feeding it `input`, its output discarded; true
// on status 0.
bool RunQuietly(const std::vector<std::string>& args, const std::string& input = {});
