/*
 * Builds a complete WAV file in memory, a 44-byte header and then the samples, so audio of a known
 * length needs no encoder.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// A mono 16-bit PCM WAV of exactly `ms` milliseconds (a quiet square wave).
inline std::string makeWav(int ms, int rate = 8000)
{
    // 250 ms at 8000 gives 2000 samples, or 4000 data bytes. The product rate * ms has to fit an
    // int.
    const int samples = rate * ms / 1000;
    std::string data(44 + samples * 2, '\0');
    auto put32 = [&](int at, uint32_t v) { std::memcpy(&data[at], &v, 4); };
    auto put16 = [&](int at, uint16_t v) { std::memcpy(&data[at], &v, 2); };
    std::memcpy(&data[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36.
    put32(4, 36 + samples * 2);
    std::memcpy(&data[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);   // PCM
    put16(22, 1);   // mono
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&data[36], "data", 4);
    put32(40, samples * 2);
    for (int i = 0; i < samples; ++i) {
        // The sign flips every 20 samples, so 8000 samples a second give 200 Hz.
        const int16_t s = (i / 20) % 2 ? 2000 : -2000;
        std::memcpy(&data[44 + i * 2], &s, 2);
    }
    return data;
}
