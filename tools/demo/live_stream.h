#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// An ffmpeg child that writes a never-ending HLS stream (a moving test
// picture with a clock) into a folder the server hands out. It lives as long
// as this object: stop() (or the destructor) ends it, and the kernel ends it
// too if the server dies without stopping it.
class LiveStream
{
public:
    LiveStream(std::filesystem::path folder, std::string fontFile);
    ~LiveStream();
    LiveStream(const LiveStream &) = delete;
    LiveStream &operator=(const LiveStream &) = delete;

    // Throws std::runtime_error when ffmpeg cannot be found.
    void start();
    void stop();

    static constexpr const char *kPlaylist = "stream.m3u8";

private:
    void supervise();   // monitor thread: runs ffmpeg, restarts it after a crash
    [[nodiscard]] pid_t spawn() const;
    void removeOutput() const;

    std::filesystem::path _folder;
    std::string _fontFile;
    std::string _ffmpeg;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    pid_t _pid = -1;
    bool _stopping = false;
    bool _supervising = false;
};
