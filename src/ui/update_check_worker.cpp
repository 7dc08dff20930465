#include "ui/update_check_worker.h"

#include "core/runtimes/runtime_manager.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace vintrell {

QList<qint64> VintrellUpdateCheckWorker::parse_version(const QString& version) {
    QString text = version.trimmed();
    while (text.startsWith(QLatin1Char('v'))) text.remove(0, 1);
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QList<qint64> parts;
    for (auto it = digits.globalMatch(text); it.hasNext();) {
        bool ok = false;
        const qint64 value = it.next().captured(0).toLongLong(&ok);
        // A run too long for a number still ranks above every shorter one.
        parts.append(ok ? value : std::numeric_limits<qint64>::max());
    }
    if (parts.isEmpty()) parts.append(0);
    return parts;
}

bool VintrellUpdateCheckWorker::is_newer(const QString& latest, const QString& current) {
    const QList<qint64> a = parse_version(latest);
    const QList<qint64> b = parse_version(current);
    // Element by element; a prefix of a longer sequence is the smaller one.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

void VintrellUpdateCheckWorker::work() {
    QString current;
    QString latest;
    try {
        RuntimeManager runtime_manager;
        current = runtime_manager.get_default_version(RuntimeManager::SOFTWARE_VINTRELL).value_or(QString());
        VersionList available = runtime_manager.get_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
        if (available.isEmpty() && !isInterruptionRequested()) {
            runtime_manager.refresh_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
            available = runtime_manager.get_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
        }
        if (!available.isEmpty()) latest = available.first().version.trimmed();
        if (!current.isEmpty() && !latest.isEmpty() && is_newer(latest, current)) {
            Q_EMIT result_ready(current, latest);
            return;
        }
    } catch (...) {
        // The check never reports an error: any failure means nothing to report.
    }
    Q_EMIT result_ready(QString(), QString());
}

}  // namespace vintrell
