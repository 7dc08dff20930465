#pragma once

#include <QString>

namespace vintrell {

// Qt's own texts (standard buttons, the context menu of a text field, file dialogs) in the
// interface language: Qt's catalogue for the language is loaded when the system has it
// (on Debian, package qt6-translations-l10n). Where it has none, the dialog seam labels
// the standard buttons from our catalogue instead (Dialogs).
namespace qt_translations {

// Installs Qt's catalogue for one of the launcher's languages in place of the one installed
// before (none for English, Qt's own language); true when one is in force afterwards.
bool apply(const QString& lang);
// Whether a catalogue of Qt's is in force.
bool active();
// Where the catalogues are looked for: beside the program ("translations"), then Qt's own
// directory. Tests point it elsewhere; an empty text restores the default.
void set_directory(const QString& dir);

}  // namespace qt_translations
}  // namespace vintrell
