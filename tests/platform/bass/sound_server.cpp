#include "tests/platform/bass/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args, int out_fd)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

SoundServer::~SoundServer()
{
    Stop();
}

bool SoundServer::Start(const std::string& folder, std::string* why)
{
    folder_ = folder;
    mkdir(folder_.c_str(), 0700);
    const std::string socket = folder_ + "/native";
    unlink(socket.c_str());
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
        setenv(name, folder_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (folder_ + "/pulse").c_str(), 1);
    setenv("PULSE_STATE_PATH", (folder_ + "/pulse").c_str(), 1);
    server_ = Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                     "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=file:" + folder_ + "/log",
                     "-L", "module-null-sink sink_name=nowhere rate=44100 channels=2", "-L",
                     "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                    -1);
    if (server_ < 0) {
        *why = "pulseaudio does not start";
        return false;
    }
    struct stat st;
    for (int i = 0; stat(socket.c_str(), &st) != 0; ++i) {
        if (i == 300 || waitpid(server_, nullptr, WNOHANG) == server_) {
            server_ = -1;
            *why = "pulseaudio made no socket (see " + folder_ + "/log)";
            return false;
        }
        usleep(20000);
    }
    std::ofstream(folder_ + "/asound.conf") << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    setenv("ALSA_CONFIG_PATH", (folder_ + "/asound.conf").c_str(), 1);
    return true;
}

void SoundServer::Stop()
{
    Hold(false);
    StopRecording();
    End(server_);
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
}

void SoundServer::Hold(bool on)
{
    if (server_ > 0)
        kill(server_, on ? SIGSTOP : SIGCONT);
}

void SoundServer::Kill()
{
    Hold(false);
    for (pid_t* pid : {&server_, &recorder_})
        if (*pid > 0) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    if (reader_.joinable())
        reader_.join();
    if (recording_fd_ >= 0) {
        close(recording_fd_);
        recording_fd_ = -1;
    }
}

bool SoundServer::StartRecording()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    recorder_ = Spawn({"parec", "-d", "nowhere.monitor", "--format=s16le", "--rate=44100", "--channels=2", "--raw",
                       "--latency-msec=5"},
                      fds[1]);
    close(fds[1]);
    if (recorder_ < 0) {
        close(fds[0]);
        return false;
    }
    recording_fd_ = fds[0];
    {
        std::lock_guard<std::mutex> hold(lock_);
        samples_.clear();
        pieces_.clear();
    }
    reading_ = true;
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void SoundServer::StopRecording()
{
    if (recorder_ > 0)
        End(recorder_);
    if (reader_.joinable())
        reader_.join();
    if (recording_fd_ >= 0) {
        close(recording_fd_);
        recording_fd_ = -1;
    }
}

void SoundServer::ReadLoop()
{
    char buffer[4096];
    size_t odd = 0;  // bytes of a frame that a read split
    char partial[4];
    for (;;) {
        ssize_t n = read(recording_fd_, buffer, sizeof buffer);
        const Clock::time_point now = Clock::now();
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> hold(lock_);
        for (ssize_t i = 0; i < n; ++i) {
            partial[odd++] = buffer[i];
            if (odd == 4) {
                int16_t left, right;
                std::memcpy(&left, partial, 2);
                std::memcpy(&right, partial + 2, 2);
                samples_.push_back(left);
                samples_.push_back(right);
                odd = 0;
            }
        }
        pieces_.push_back({static_cast<int64_t>(samples_.size() / 2), now});
    }
}

int64_t SoundServer::Recorded() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int64_t>(samples_.size() / 2);
}

std::vector<float> SoundServer::Left() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<float> left(samples_.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = samples_[2 * i] / 32768.0f;
    return left;
}

SoundServer::Clock::time_point SoundServer::HeardAt(int64_t frame) const
{
    std::lock_guard<std::mutex> hold(lock_);
    Clock::time_point best = Clock::time_point::max();
    for (const Piece& piece : pieces_) {
        if (piece.end < frame)
            continue;
        auto at = piece.arrived - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(piece.end - frame) / kRate));
        best = std::min(best, at);
    }
    return best;
}

double SoundServer::ReadLate(int64_t from, int64_t to) const
{
    std::lock_guard<std::mutex> hold(lock_);
    // the earliest line: frame f was still to come at base + f / rate
    double base = 1e300;
    for (const Piece& piece : pieces_)
        base = std::min(base, std::chrono::duration<double>(piece.arrived.time_since_epoch()).count()
                                  - static_cast<double>(piece.end) / kRate);
    std::vector<double> late;
    for (const Piece& piece : pieces_)
        if (piece.end >= from && piece.end <= to)
            late.push_back(1000.0 * (std::chrono::duration<double>(piece.arrived.time_since_epoch()).count()
                                     - static_cast<double>(piece.end) / kRate - base));
    if (late.empty())
        return 0.0;
    std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
    return late[late.size() / 2];
}

int64_t SoundServer::FirstLoud(int64_t from, float level) const
{
    std::vector<float> left = Left();
    for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(left.size()); ++i)
        if (std::fabs(left[static_cast<size_t>(i)]) >= level)
            return i;
    return -1;
}

int64_t SoundServer::FirstQuiet(int64_t from, int frames, float level) const
{
    std::vector<float> left = Left();
    int64_t run = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(left.size()); ++i) {
        run = std::fabs(left[static_cast<size_t>(i)]) < level ? run + 1 : 0;
        if (run == frames)
            return i - frames + 1;
    }
    return -1;
}

