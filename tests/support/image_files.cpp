/*
 * Makes reproducible byte images and moves them to and from disk in binary mode, so no byte is
 * translated on the way.
 */
#include "image_files.h"

#include <fstream>
#include <iterator>
#include <random>

std::vector<unsigned char> SeededBytes(std::size_t n, std::uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) {
        // Keeps the low 8 bits of each 32-bit output; the standard fixes the mt19937 sequence, so
        // a seed gives the same bytes on every platform.
        b = static_cast<unsigned char>(rng());
    }
    return v;
}

std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                 const std::vector<unsigned char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return path;
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}
