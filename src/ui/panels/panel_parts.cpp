#include "ui/panels/panel_parts.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

namespace vintrell {

QProgressBar* make_progress_bar(QWidget* parent, const QString& object_name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(object_name);
    bar->setRange(0, 100);
    bar->setTextVisible(true);
    bar->setVisible(false);
    return bar;
}

QLabel* make_status_label(QWidget* parent, const QString& object_name) {
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* add_empty_hint(QListWidget* list, const QString& object_name, const QString& text) {
    auto* hint = new QLabel(text, list->viewport());
    hint->setObjectName(object_name);
    hint->setAlignment(Qt::AlignCenter);
    hint->setEnabled(false);
    auto* layout = new QVBoxLayout(list->viewport());
    layout->addWidget(hint, 0, Qt::AlignCenter);
    return hint;
}

void release_worker(QThread* worker, QObject* receiver) {
    if (worker == nullptr) return;
    worker->disconnect(receiver);
    worker->wait();
    worker->deleteLater();
}

void end_worker_at_shutdown(QThread* worker, const char* owner, int first_ms, int then_ms) {
    if (worker == nullptr) return;
    worker->disconnect();
    worker->requestInterruption();
    if (!worker->wait(first_ms)) worker->wait(then_ms);
    if (worker->isRunning()) {
        std::fprintf(stderr, "%s: a task is still running at shutdown; leaving it to end with the process\n", owner);
        worker->setParent(nullptr);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    } else {
        worker->deleteLater();
    }
}

}  // namespace vintrell
