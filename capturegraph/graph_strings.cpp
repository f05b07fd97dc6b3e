/*
 * Builds, on first use, a string table holding every message in every language of kLanguages, and
 * shows messages from it. Each error id gets the language's word for error followed by a fixed
 * English rest; the save title, hardware and caption strings come translated; TWAIN builds add one
 * fixed caption. LoadGraphString looks an id up under the user's interface language.
 * ShowGraphMessage then shows it in an information box captioned 122 in TWAIN builds, or through
 * ShowErrorMessage, with the error icon and caption 120, otherwise.
 */
#include "capturegraph/graph_strings.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "capturegraph/capture_graph.h"
#include "platform/kernel/rtl.h"
#include "platform/win32/message_box.h"
#include "platform/win32/string_table.h"
#include "platform/win32/ui_language.h"

namespace {

// What each language translates: the word in place of "Error", and strings 106, 117 and 120.
struct Language {
    LANGID id;
    const char* error;
    const char* saveTitle;
    const char* noHardware;
    const char* caption;
};

constexpr Language kLanguages[] = {
    {0x0404, "錯誤", "儲存照片", "找不到影像預覽裝置", "Pixgrab 訊息"},
    {0x0407, "Fehler", "Das  SnapShot-Bild speichern", "Keine Videofesthaltungs-Hardware",
     "Pixgrab Nachricht"},
    {0x0409, "Error", "Save SnapShot Image", "No Video Capture Hardware", "Pixgrab Message"},
    {0x040C, "Erreur", "Enregistrer Image Instantanée", "Pas de périphérique pour capture vidéo",
     "Messages Pixgrab"},
    {0x0410, "Errore", "Salva immagine istantanea", "Hardware Video Acquisizione Assente",
     "Messaggio Pixgrab"},
    {0x0411, "エラー", "スナップショット画像を保存します。",
     "ビデオ・キャプチャー・ハードウェアはありません", "Pixgrabメッセージ"},
    {0x0412, "과실", "스냅샷 이미지 저장", "영상캡쳐하드웨어 없음", "Pixgrab 메시지"},
    {0x0413, "Fout", "SnapShot Afbeelding Opslaan", "Geen Video Capture Hardware",
     "Pixgrab Bericht"},
    {0x0804, "错误", "储存照片", "找不到影像预览装置", "Pixgrab 讯息"},
    {0x0816, "Erro", "Guardar Imagem de SnapShot", "Sem Hardware de Captura de Vídeo",
     "Pixgrab Messagem"},
    {0x0C0A, "Error", "Guardar Imagen Instantánea", "Ningún Hardware de Vídeo de la Captura",
     "Mensaje de Pixgrab"},
};

// The error messages after their first word, the same in every language.
struct ErrorText {
    UINT id;
    const char* rest;
};

// Every rest starts with ' : ', so the joined text reads as the language's word, a colon and the
// English message.
constexpr ErrorText kErrors[] = {
    {IDS_CANNOT_GET_BUFFER, " : Cannot get current buffer of sample grabber filter."},
    {IDS_OUT_OF_MEMORY, " : Out of memory"},
    {IDS_NO_VIDEO_INTERFACES, " : Failed to get video interfaces!"},
    {IDS_CANNOT_SET_GRAPH, " : Failed to set capture filter graph!"},
    {IDS_CANNOT_ADD_FILTER,
     " : Couldn't add the capture filter to the graph! Pixgrab will be closed."},
    {IDS_CANNOT_RENDER, " : Couldn't render the video capture stream. Pixgrab will be closed."},
    {IDS_CANNOT_INIT_WINDOW, " : Couldn't initialize video window!"},
    {IDS_CANNOT_REGISTER_ROT, " : Failed to register filter graph with ROT!"},
    {IDS_CANNOT_RUN, " : Couldn't run the graph!"},
    {IDS_NO_SYSTEM_ENUMERATOR, " : Couldn't create system enumerator!"},
    {IDS_NO_CLASS_ENUMERATOR, " : Couldn't create class enumerator!"},
    {IDS_NO_DEVICE_DETECTED, " : No video capture device was detected. Pixgrab will be closed."},
    {IDS_CANNOT_FIND_DEVICE, " : Cannot find device!"},
    {IDS_CANNOT_BIND, " : Couldn't bind moniker to filter object!"},
    {IDS_INSTALL_DIRECTX, " : Please install the latest DirectX"},
};

// The data source's caption, the same in every language.
constexpr char kTwainCaption[] = "TWAIN Orca2270 Information";

// The string table, as the resource compiler lays it out: every string in every language.
const std::vector<win32::StringResource>& Table() {
    // The texts are built in language-major order, the same order the table loop walks, so
    // texts[text++] pairs each entry with its own string: 11 languages times 15 errors gives 165
    // strings. The vector is static and never changed afterwards, because the table keeps c_str
    // pointers into it.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (const Language& language : kLanguages) {
            for (const ErrorText& error : kErrors) {
                all.push_back(std::string(language.error) + error.rest);
            }
        }
        return all;
    }();
    // Function-local statics are initialised once, texts before table; the table holds 11 × 18 =
    // 198 entries, or 11 × 19 = 209 with the TWAIN caption.
    static const std::vector<win32::StringResource> table = [] {
        std::vector<win32::StringResource> entries;
        size_t text = 0;
        for (const Language& language : kLanguages) {
            for (const ErrorText& error : kErrors) {
                entries.push_back({language.id, error.id, texts[text++].c_str()});
            }
            entries.push_back({language.id, IDS_SAVE_TITLE, language.saveTitle});
            entries.push_back({language.id, IDS_NO_CAPTURE_HARDWARE, language.noHardware});
            entries.push_back({language.id, IDS_PIXGRAB_MESSAGE, language.caption});
            if (kTwainSource) {
                entries.push_back({language.id, IDS_TWAIN_CAPTION, kTwainCaption});
            }
        }
        return entries;
    }();
    return table;
}

}  // namespace

std::u16string LoadGraphString(UINT id) {
    return win32::LoadStringResource(Table(), id, GetUserDefaultUILanguage());
}

// Longer output is cut to 1023 characters plus the terminator; the box has no owner window.
void ShowErrorMessage(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    const std::u16string wide = kernel::ToUtf16(text);
    const std::u16string caption = LoadGraphString(IDS_PIXGRAB_MESSAGE);
    MessageBox(nullptr, wide.c_str(), caption.c_str(), MB_ICONERROR);
}

void ShowGraphMessage(UINT id) {
    const std::u16string text = LoadGraphString(id);
    if (kTwainSource) {
        const std::u16string caption = LoadGraphString(IDS_TWAIN_CAPTION);
        MessageBox(nullptr, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
    } else {
        // The text goes in as a %s argument, so a percent sign inside a message is printed, not
        // read as a format.
        ShowErrorMessage("%s", kernel::ToUtf8(text).c_str());
    }
}
