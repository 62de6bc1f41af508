// Text recognition through Tesseract's C++ API: the BMP is read here (bmp_image), handed
// over as RGB rows, and the words are read line by line from the result iterator.
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <fmt/format.h>
#include <omp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/utf8.hpp"
#include "platform/bmp_image.hpp"
#include "platform/ocr.hpp"
#include "platform/ocr_words.hpp"

namespace tavrin::platform {

namespace {

// The languages tried, in order: Simplified Chinese with English, else English.
constexpr const char* languages[] = {"chi_sim+eng", "eng"};
// What Tesseract assumes for an image without a resolution; said aloud, it warns.
constexpr int assumed_ppi = 70;

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};
using TessText = std::unique_ptr<char, TextDeleter>;

Result<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failf(ocr_texts::open_failed, std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return failf(ocr_texts::open_failed, std::strerror(errno));
    return bytes;
}

} // namespace

struct TextRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

TextRecognizer::TextRecognizer(std::filesystem::path tessdata) : m_tessdata(std::move(tessdata)) {}

TextRecognizer::~TextRecognizer()
{
    if (m_engine)
        m_engine->api.End();
}

Result<OcrResult> TextRecognizer::recognize_bmp(const std::filesystem::path& path)
{
    if (!utf8::is_valid(path.native()))
        return fail(ocr_texts::path_not_utf8);
    auto bytes = TRY(read_file(path));
    auto decoded = decode_bmp(bytes);
    if (!decoded)
        return failf(ocr_texts::decode_failed, decoded.error().message);
    bytes.clear();
    bytes.shrink_to_fit();
    const RgbImage& image = *decoded;

    std::lock_guard lock(m_lock);
    if (!m_engine) {
        auto engine = std::make_unique<Engine>();
        engine->api.SetVariable("debug_file", "/dev/null");
        std::string folder = m_tessdata.string();
        const char* datapath = folder.empty() ? nullptr : folder.c_str();
        const char* loaded = nullptr;
        for (const char* language : languages) {
            if (engine->api.Init(datapath, language, tesseract::OEM_LSTM_ONLY) == 0) {
                loaded = language;
                break;
            }
        }
        if (loaded == nullptr)
            return failf(ocr_texts::engine_unavailable,
                         fmt::format("Tesseract could not load the language data \"{}\" from {}", languages[1],
                                     folder.empty() ? std::string("its default folder") : folder));
        m_engine = std::move(engine);
    }
    auto& api = m_engine->api;
    // Tesseract's parallel loops ask for a fixed number of threads whose waits spin: on
    // a busy machine a recognition of a second then takes minutes. Dynamic teams are
    // sized to the idle cores (the setting is this thread's, where the loops start).
    omp_set_dynamic(1);
    api.SetImage(image.rgb.data(), image.width, image.height, 3, image.width * 3);
    api.SetSourceResolution(assumed_ppi);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return failf(ocr_texts::recognition_failed, "Tesseract could not recognise the image");
    }

    std::vector<OcrLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            OcrLine line;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                line.height = bottom - top;
            do {
                TessText text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (text && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                    line.words.push_back(word_from_edges(text.get(), left, top, right, bottom));
                if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD))
                    break;
            } while (it->Next(tesseract::RIL_WORD));
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    api.Clear();
    return assemble_page(std::move(lines));
}

TextRecognizer& process_recognizer()
{
    // Never destroyed: Tesseract's dictionary cache is a static of its own, made by the
    // first recognition after this one, so at exit it would go first and drop the
    // dictionaries the engine still holds. The end of the process frees both.
    static auto* recognizer = new TextRecognizer;
    return *recognizer;
}

Result<OcrResult> ocr_bmp(const std::filesystem::path& path)
{
    return process_recognizer().recognize_bmp(path);
}

} // namespace tavrin::platform
