// The Windows placeholder patch for the release's canvas (A2UI) bundle step.
#include "core/instances/install_manager.h"

#include "core/platform/run_process.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace vintrell {

// The command that patch_package_json writes into package.json as the "canvas:a2ui:bundle" script.
// It runs the placeholder generator below through node with the tsx import hook.
const QString InstallManager::A2UI_BUNDLE_SCRIPT = QStringLiteral("node --import tsx scripts/bundle-a2ui.mjs");

namespace {

// The generator script written to scripts/bundle-a2ui.mjs. Run from that folder, it writes a
// placeholder ES module and the SHA-256 hex of that module's text into src/canvas-host/a2ui under
// the folder above it. Its lines end in LF here; a2ui_placeholder_script converts them to CRLF.
const char A2UI_SCRIPT[] = R"js(// scripts/bundle-a2ui.mjs
// Vintrell A2UI Bundle Placeholder Generator
// For public repository users who do not have access to private A2UI source code.
// This script creates a minimal valid ES module to satisfy TypeScript compilation.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

const scriptDir = path.dirname(fileURLToPath(import.meta.url));
const rootDir = path.resolve(scriptDir, '..');
const outDir = path.join(rootDir, 'src', 'canvas-host', 'a2ui');
const bundlePath = path.join(outDir, 'a2ui.bundle.js');
const hashPath = path.join(outDir, '.bundle.hash');

const content = [
  '// Auto-generated placeholder for A2UI',
  '// Source code is not available in the public Vintrell repository.',
  '// This file exists only to satisfy build dependencies.',
  'export const A2UI = {',
  "  version: '0.0.0-placeholder',",
  '  render: () => {',
  "    throw new Error('A2UI runtime is not available in this build.');",
  '  }',
  '};',
].map((line) => line + '\n').join('');

fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(bundlePath, content, 'utf8');
const hash = crypto.createHash('sha256').update(content, 'utf8').digest('hex');
fs.writeFileSync(hashPath, hash, 'utf8');

console.log('A2UI placeholder bundle created successfully.');
console.log(`   Bundle: ${bundlePath}`);
console.log(`   Hash:   ${hashPath}`);
)js";

// Existing CRLF pairs are first reduced to LF, so they do not become CR CR LF. For example,
// "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
QByteArray crlf(QByteArray text) {
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

// QSaveFile writes to a temporary file and replaces the target only on commit(). A failed open,
// write or commit therefore throws and leaves any earlier file as it was.
void write_whole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
        throw std::runtime_error("Cannot write " + to_std(path) + ": " + to_std(file.errorString()));
}

// nlohmann's parse throws on malformed text, and write_windows_a2ui_patch wraps that error.
void patch_package_json(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot read " + to_std(path) + ": " + to_std(file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();
    json package = json::parse(bytes.constBegin(), bytes.constEnd());
    if (!package.is_object()) throw std::runtime_error("package.json does not hold a JSON object");
    // operator[] creates a missing "scripts" as null. The next line then turns it, or any
    // non-object value, into an empty object.
    json& scripts = package["scripts"];
    if (!scripts.is_object()) scripts = json::object();
    const std::string wanted = to_std(InstallManager::A2UI_BUNDLE_SCRIPT);
    const auto current = scripts.find("canvas:a2ui:bundle");
    // When the script already holds the wanted command, the file is not rewritten, so running the
    // patch again changes nothing.
    if (current != scripts.end() && current->is_string() && current->get<std::string>() == wanted) return;
    scripts["canvas:a2ui:bundle"] = wanted;
    // The JSON is dumped with a two-space indent and non-ASCII escaped (ensure_ascii true). A
    // final newline is added and all line ends become CRLF.
    write_whole(path, crlf(QByteArray::fromStdString(package.dump(2, ' ', true)) + "\n"));
}

}  // namespace

QByteArray InstallManager::a2ui_placeholder_script() { return crlf(QByteArray(A2UI_SCRIPT)); }

void InstallManager::write_windows_a2ui_patch(const QString& instance_path, QFile* log_stream) {
    const QDir root(instance_path);
    if (!QDir().mkpath(root.filePath(QStringLiteral("scripts"))))
        throw std::runtime_error("Cannot create " + to_std(root.filePath(QStringLiteral("scripts"))));
    write_whole(root.filePath(QStringLiteral("scripts/bundle-a2ui.mjs")), a2ui_placeholder_script());
    const QString package = root.filePath(QStringLiteral("package.json"));
    if (QFile::exists(package)) {
        try {
            patch_package_json(package);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Failed to apply A2UI patch: ") + e.what());
        }
    }
    write_log_line(log_stream, QStringLiteral("Applied Windows A2UI placeholder patch."));
}

// Does nothing on other systems. write_windows_a2ui_patch itself has no platform check.
void InstallManager::apply_windows_a2ui_patch(const QString& instance_path, QFile* log_stream) {
#ifdef Q_OS_WIN
    write_windows_a2ui_patch(instance_path, log_stream);
#else
    Q_UNUSED(instance_path);
    Q_UNUSED(log_stream);
#endif
}

}  // namespace vintrell
