// The label drawn: the barcodes from libzint's vector output, everything painted with cairo
// once on a PDF surface and once on an image surface written as PNG, both into memory.
#include "label/label.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <zint.h>

#include <algorithm>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define TVANE_LABEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVANE_LABEL_ASAN 1
#endif
#endif
#ifdef TVANE_LABEL_ASAN
// fontconfig, under cairo's text, keeps its configuration for the life of the process; the same
// kilobyte however many labels are drawn. LeakSanitizer's own hook, in any program that draws
// labels, so that a sanitized run reports only leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace tvlabel {

namespace {

constexpr double MARGIN_MM = 2;
constexpr double PNG_PX_PER_MM = 12;
constexpr double PT_PER_MM = 72.0 / 25.4;

struct SYMBOL_DELETER {
    void operator()(zint_symbol* p) const { ZBarcode_Delete(p); }
};
using SYMBOL = std::unique_ptr<zint_symbol, SYMBOL_DELETER>;

// The barcode's bars as libzint lays them out, in its own units; null with strError.
SYMBOL Encode(int nSymbology, const std::string& strData, std::string& strError) {
    SYMBOL p(ZBarcode_Create());
    if (!p) {
        strError = "out of memory";
        return nullptr;
    }
    p->symbology = nSymbology;
    p->show_hrt = 0;  // the text is drawn as a field of its own
    p->input_mode = UNICODE_MODE;
    if (nSymbology == BARCODE_QRCODE) {
        p->option_1 = 2;  // error correction M
    }
    const int r = ZBarcode_Encode(p.get(), reinterpret_cast<const unsigned char*>(strData.data()),
                                  static_cast<int>(strData.size()));
    if (r >= ZINT_ERROR || ZBarcode_Buffer_Vector(p.get(), 0) >= ZINT_ERROR || !p->vector) {
        strError = std::string("the barcode cannot hold '") + strData + "': " + p->errtxt;
        return nullptr;
    }
    return p;
}

bool Has(const LABEL_LAYOUT& layout, const char* psz) {
    return std::find(layout.astrFields.begin(), layout.astrFields.end(), psz) !=
           layout.astrFields.end();
}

// The bars of sym into the box (millimetres), keeping a module square for a 2D code.
void DrawBars(cairo_t* cr, const zint_symbol& sym, double x, double y, double w, double h,
              bool bSquare) {
    const zint_vector& v = *sym.vector;
    double sx = w / v.width;
    double sy = h / v.height;
    if (bSquare) {
        sx = sy = std::min(sx, sy);
    }
    const double dx = x + (w - v.width * sx) / 2;
    const double dy = y + (h - v.height * sy) / 2;
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next) {
        if (r->colour > 0 && r->colour != 7) {
            continue;  // white or a colour: the ground shows
        }
        cairo_rectangle(cr, dx + r->x * sx, dy + r->y * sy, r->width * sx, r->height * sy);
    }
    cairo_fill(cr);
}

// One line of text in the box (millimetres), as large as the box allows.
void DrawText(cairo_t* cr, const std::string& str, double x, double y, double w, double h,
              bool bBold) {
    if (str.empty()) {
        return;
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    double dSize = h * 0.85;
    cairo_set_font_size(cr, dSize);
    cairo_text_extents_t ext{};
    cairo_text_extents(cr, str.c_str(), &ext);
    if (ext.x_advance > w) {
        dSize *= w / ext.x_advance;
        cairo_set_font_size(cr, dSize);
    }
    cairo_font_extents_t fe{};
    cairo_font_extents(cr, &fe);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y + (h + fe.ascent - fe.descent) / 2);
    cairo_show_text(cr, str.c_str());
}

struct DRAWN {
    SYMBOL code128;
    SYMBOL qr;
};

// Everything, in millimetres on cr.
void Draw(cairo_t* cr, const LABEL_LAYOUT& layout, const LABEL_DATA& data, const DRAWN& codes) {
    const double W = layout.dWidthMm;
    const double H = layout.dHeightMm;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const double m = MARGIN_MM;
    // The Code 128 across the bottom, with room for its quiet zones.
    double dTop = H - 2 * m;
    if (codes.code128) {
        const double hBar = std::max(4.0, H * 0.3);
        DrawBars(cr, *codes.code128, m + 2, H - m - hBar, W - 2 * m - 4, hBar, false);
        dTop -= hBar + m;
    }
    // The QR code at the top right, as high as the area above the bars.
    double wText = W - 2 * m;
    if (codes.qr && dTop > 4) {
        const double d = std::min(dTop, (W - 2 * m) * 0.45);
        DrawBars(cr, *codes.qr, W - m - d, m, d, d, true);
        wText -= d + m;
    }
    // The texts, top down, in the profile's order: the serial number larger.
    struct LINE {
        std::string str;
        double dWeight;
        bool bBold;
    };
    std::vector<LINE> aLines;
    for (const std::string& strField : layout.astrFields) {
        if (strField == "serial") {
            aLines.push_back({data.strSerial, 1.6, true});
        } else if (strField == "firmware" && !data.strFirmware.empty()) {
            aLines.push_back({"FW " + data.strFirmware, 1, false});
        } else if (strField == "batch" && !data.strBatch.empty()) {
            aLines.push_back({"Batch " + data.strBatch, 1, false});
        } else if (strField == "date" && !data.strDate.empty()) {
            aLines.push_back({data.strDate, 1, false});
        }
    }
    double dWeights = 0;
    for (const LINE& l : aLines) {
        dWeights += l.dWeight;
    }
    double y = m;
    for (const LINE& l : aLines) {
        const double h = std::min(dTop * l.dWeight / dWeights, l.dWeight * 6);
        DrawText(cr, l.str, m, y, wText, h, l.bBold);
        y += h;
    }
}

cairo_status_t Collect(void* pClosure, const unsigned char* p, unsigned int n) {
    static_cast<std::string*>(pClosure)->append(reinterpret_cast<const char*>(p), n);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool LabelsBuilt() {
    return true;
}

bool RenderLabel(const LABEL_LAYOUT& layout, const LABEL_DATA& data, LABEL_FILES& files,
                 std::string& strError) {
    files = LABEL_FILES{};
    DRAWN codes;
    if (Has(layout, "code128") &&
        !(codes.code128 = Encode(BARCODE_CODE128, data.strSerial, strError))) {
        return false;
    }
    if (Has(layout, "qr") && !(codes.qr = Encode(BARCODE_QRCODE, data.strSerial, strError))) {
        return false;
    }

    cairo_surface_t* pPdf = cairo_pdf_surface_create_for_stream(
        Collect, &files.strPdf, layout.dWidthMm * PT_PER_MM, layout.dHeightMm * PT_PER_MM);
    cairo_t* cr = cairo_create(pPdf);
    cairo_scale(cr, PT_PER_MM, PT_PER_MM);
    Draw(cr, layout, data, codes);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(pPdf);
    const cairo_status_t ePdf = cairo_surface_status(pPdf);
    cairo_surface_destroy(pPdf);

    const int nW = static_cast<int>(layout.dWidthMm * PNG_PX_PER_MM + 0.5);
    const int nH = static_cast<int>(layout.dHeightMm * PNG_PX_PER_MM + 0.5);
    cairo_surface_t* pImage = cairo_image_surface_create(CAIRO_FORMAT_RGB24, nW, nH);
    cr = cairo_create(pImage);
    cairo_scale(cr, PNG_PX_PER_MM, PNG_PX_PER_MM);
    Draw(cr, layout, data, codes);
    cairo_destroy(cr);
    cairo_surface_flush(pImage);
    const cairo_status_t ePng = cairo_surface_write_to_png_stream(pImage, Collect, &files.strPng);
    cairo_surface_destroy(pImage);

    if (ePdf != CAIRO_STATUS_SUCCESS || ePng != CAIRO_STATUS_SUCCESS) {
        strError = std::string("the label could not be drawn: ") +
                   cairo_status_to_string(ePdf != CAIRO_STATUS_SUCCESS ? ePdf : ePng);
        return false;
    }
    files.strZpl = LabelZpl(layout, data);
    return true;
}

}  // namespace tvlabel
