/*
 * Runs system programs quietly and uses them to make and remove a local user account. Create calls
 * userdel, useradd and chpasswd in turn, then looks up the new ids; the destructor deletes the
 * account.
 */
#include "common/TestUser.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

bool RunQuietly(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int in[2];
    // Close-on-exec matters here: a child that kept the write end would never see the end of its
    // input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(in[0]);
    if (pid > 0 && !input.empty())
        (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestUser::Create(const std::string& name, const std::string& password, const std::string& home)
{
    if (::geteuid() != 0)
        return false;
    RunQuietly({"/usr/sbin/userdel", "-f", name});
    if (!RunQuietly({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/bash", name}))
        return false;
    // Stored as soon as the account exists, so the destructor removes it even when setting the
    // password fails.
    m_name = name;
    if (!RunQuietly({"/usr/sbin/chpasswd"}, name + ":" + password + "\n"))
        return false;
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        return false;
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    return true;
}

TestUser::~TestUser()
{
    if (!m_name.empty())
        RunQuietly({"/usr/sbin/userdel", "-f", m_name});
}
