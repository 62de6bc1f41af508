#pragma once
// layers.json: the warm and cold memory layers of a stored session, each entry tagged
// with the session epoch of the save that wrote it. Compact JSON, no final line feed.
// Loading keeps only records of a committed epoch, so entries saved after a raise of
// the epoch that never reached the manifest are dropped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "context/layers.hpp"
#include "session/texts.hpp"

namespace tavrin::store {
class StoreFolder;
}

namespace tavrin::persist {

template<class Entry>
struct LayerRecord {
    std::uint32_t epoch = 0;
    Entry entry;

    bool operator==(const LayerRecord&) const = default;
};

struct LayersFile {
    std::uint32_t version = 1;
    std::vector<LayerRecord<agent::CompressedTurn>> warm;
    std::vector<LayerRecord<agent::ColdEntry>> cold;

    bool operator==(const LayersFile&) const = default;
};

// Every entry of `layers` tagged with `epoch`, version 1.
LayersFile layers_file_from(const agent::MemoryLayers& layers, std::uint32_t epoch);

Json layers_file_json(const LayersFile& file);

// The exact file content: compact, keys in their fixed order, no final line feed.
std::string layers_file_text(const LayersFile& file);

// Strict: an object; "version" required (any u32), "warm" and "cold" optional arrays;
// each record an object with "epoch" (u32) and "entry"; every entry key required. A
// key the format names may not repeat in its object; unknown keys (repeated or not)
// are ignored at every level. Any error rejects the whole file.
Result<LayersFile> parse_layers_file(std::string_view text);

// Replaces layers.json (or the file `name`) atomically with the layers tagged by `epoch`.
Result<void> write_layers(const store::StoreFolder& session_folder, const agent::MemoryLayers& layers,
                          std::uint32_t epoch, std::string_view name = layers_file);

// A fresh MemoryLayers holding the entries of layers.json whose epoch is at most
// `committed_epoch`. Never fails: a missing file gives empty lists silently; an
// unreadable or corrupt one gives empty lists with a warning.
// `name` is the file to read, layers.json unless a manifest names a staged one.
agent::MemoryLayers load_layers(const std::filesystem::path& session_folder, std::uint32_t committed_epoch,
                                std::string_view name = layers_file);

struct LayersRead {
    agent::MemoryLayers layers;
    // The file is there but could not be read (not merely absent, not read and bad).
    bool unread = false;
};

// load_layers, telling an unreadable file apart.
LayersRead read_layers(const std::filesystem::path& session_folder, std::uint32_t committed_epoch,
                       std::string_view name = layers_file);

} // namespace tavrin::persist
