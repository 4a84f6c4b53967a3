// Firmware images for tests: reproducible bytes from a seed, written to a file and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// n bytes from a Mersenne twister seeded with nSeed: the same image on every run.
std::vector<unsigned char> SeededBytes(std::size_t n, std::uint32_t nSeed);

// Writes data to path (replacing what was there) and returns path.
std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                 const std::vector<unsigned char>& data);

// The whole file; empty when it cannot be read.
std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
