#include "platform/ui/qt/pdf_report.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QString>
#include <QTextDocument>

#include "platform/text/cp1252.h"

namespace ui {
namespace {

constexpr int kReportFontPoints = 10;

QString to_qt(const std::string& cp1252) {
    return QString::fromStdString(text::cp1252_to_utf8(cp1252));
}

QString html_cell(const std::string& cp1252, const char* tag) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), to_qt(cp1252).toHtmlEscaped());
}

// The report as rich text: Qt lays the table out and breaks it across pages, the headings
// repeated on each.
QString report_html(const PrintedReport& report) {
    QString html = QStringLiteral("<h2>%1</h2>").arg(to_qt(report.title).toHtmlEscaped());
    for (const std::string& line : report.lines) {
        html += QStringLiteral("<p>%1</p>").arg(to_qt(line).toHtmlEscaped());
    }
    html += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\"><thead><tr>");
    for (const std::string& heading : report.columns) {
        html += html_cell(heading, "th");
    }
    html += QStringLiteral("</tr></thead>");
    for (const std::vector<std::string>& row : report.rows) {
        html += QStringLiteral("<tr>");
        for (const std::string& cell : row) {
            html += html_cell(cell, "td");
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table><p></p>");
    for (const std::string& line : report.signature_lines) {
        html += QStringLiteral("<p><br/>%1: ________________________________________</p>")
                    .arg(to_qt(line).toHtmlEscaped());
    }
    return html;
}

}  // namespace

bool write_pdf_report(const std::string& path, const PrintedReport& report) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setTitle(to_qt(report.title));
        writer.setCreator(QApplication::applicationName());
        writer.setPageSize(QPageSize(QPageSize::A4));
        // The document keeps a margin of its own (2 cm) when it prints.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        QTextDocument document;
        // In points: the window's font is set in pixels, which at a printer's resolution would
        // be a few hundredths of an inch high.
        QFont font = document.defaultFont();
        font.setPointSize(kReportFontPoints);
        document.setDefaultFont(font);
        document.setHtml(report_html(report));
        document.print(&writer);
    }
    file.close();
    return file.error() == QFileDevice::NoError;
}

}  // namespace ui
