// Prints the application style sheet of one look: print_stylesheet light|dark
#include "ui/theme_manager.h"

#include <QTextStream>

#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 2 || (std::strcmp(argv[1], "light") != 0 && std::strcmp(argv[1], "dark") != 0)) {
        QTextStream(stderr) << "usage: print_stylesheet light|dark\n";
        return 2;
    }
    QTextStream(stdout) << vintrell::ThemeManager::stylesheet_for(QString::fromLatin1(argv[1])) << '\n';
    return 0;
}
