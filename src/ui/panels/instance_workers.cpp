#include "ui/panels/instance_workers.h"

#include "core/instances/install_manager.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"

#include <QFileInfo>

#include <exception>

namespace vintrell {

namespace {

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

InstanceCreateWorker::InstanceCreateWorker(const QString& name, int port, QObject* parent)
    : QThread(parent), name_(name), port_(port) {}

void InstanceCreateWorker::run() {
    try {
        InstallManager::complete_install(name_, port_);
        Q_EMIT finished();
    } catch (const std::exception& e) {
        Q_EMIT error(what_of(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

InstanceUpdateWorker::InstanceUpdateWorker(const QString& name, QObject* parent) : QThread(parent), name_(name) {}

void InstanceUpdateWorker::run() {
    try {
        const QString new_name = InstallManager::update_instance_to_default_version(
            name_, [this](const QString& stage, int current, int total, const QString& detail) {
                Q_EMIT progress(stage, current, total, detail);
            });
        Q_EMIT finished(new_name);
    } catch (const std::exception& e) {
        Q_EMIT error(what_of(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

InstanceDeleteWorker::InstanceDeleteWorker(const QString& name, QObject* parent) : QThread(parent), name_(name) {}

void InstanceDeleteWorker::run() {
    QString path;
    try {
        path = Config::get_instance_path(name_);
        if (ProcessManager::get_status(name_) == ProcessManager::STATUS_RUNNING) ProcessManager::stop_instance(name_);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            file_ops::remove_tree_with_retries(path, REMOVE_ATTEMPTS, REMOVE_DELAY_MS);
        const bool residual = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        Q_EMIT finished(name_, residual, path);
    } catch (const std::exception& e) {
        Q_EMIT error(name_, what_of(e), path);
    } catch (...) {
        Q_EMIT error(name_, QStringLiteral("Unknown error"), path);
    }
}

}  // namespace vintrell
