#pragma once
// Text recognition of a BMP file (Tesseract 5, LSTM engine): the text on the image and
// every word with its box in pixels of the image (screen pixels for a screenshot).
//
// The languages are "chi_sim+eng", else "eng" alone; with neither the error begins
// "OCR engine unavailable: ". The engine is started at the first call and kept.
//
// Threads: any thread. A recognizer recognises one image at a time (Tesseract's API is
// not thread-safe); other callers wait for it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavrin::platform {

namespace ocr_texts {
inline constexpr const char* path_not_utf8 = "BMP path is not valid UTF-8";
inline constexpr const char* open_failed = "Failed to open BMP for OCR: {}";
inline constexpr const char* decode_failed = "Failed to decode BMP: {}";
inline constexpr const char* engine_unavailable = "OCR engine unavailable: {}";
inline constexpr const char* recognition_failed = "OCR recognition failed: {}";
} // namespace ocr_texts

struct OcrWord {
    std::string text; // as the engine gives it, not trimmed
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OcrWord&) const = default;
};

struct OcrResult {
    std::string text;           // the lines, joined by line feeds
    std::vector<OcrWord> words; // in line order, then word order
};

class TextRecognizer {
public:
    // Over the traineddata files in `tessdata`; empty: Tesseract's own default folder
    // (TESSDATA_PREFIX, else the one it was built with).
    explicit TextRecognizer(std::filesystem::path tessdata = {});
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // Errors: "BMP path is not valid UTF-8", "Failed to open BMP for OCR: {}",
    // "Failed to decode BMP: {}", "OCR engine unavailable: {}", "OCR recognition
    // failed: {}". An engine that could not start is tried again at the next call.
    Result<OcrResult> recognize_bmp(const std::filesystem::path& path);

private:
    struct Engine;
    std::filesystem::path m_tessdata;
    std::mutex m_lock;
    std::unique_ptr<Engine> m_engine; // under m_lock
};

// The process's recognizer over the default folder.
TextRecognizer& process_recognizer();

// process_recognizer().recognize_bmp(path)
Result<OcrResult> ocr_bmp(const std::filesystem::path& path);

} // namespace tavrin::platform
