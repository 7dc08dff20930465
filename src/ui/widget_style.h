#pragma once

class QLabel;
class QPushButton;
class QWidget;

namespace vintrell {

// Roles that the theme's style sheet gives colours and shapes, so that panels never fix a
// colour of their own: each look picks one that is readable on its surfaces
// (scripts/check-contrast measures them).
namespace widget_style {

// The colour of a label's text. Secondary is for descriptions, hints, dates and columns
// headings (what a fixed "gray" would be); the others tell a state.
enum class Tone { Normal, Secondary, Warning, Info, Success, Danger };

void set_tone(QLabel* label, Tone tone);
Tone tone(const QLabel* label);

// A small rounded label in the accent colour that states a condition ("In use").
void make_badge(QLabel* label);

// A button that is not the main action of its place: outlined instead of filled.
void make_secondary(QPushButton* button);

// A framed, rounded strip that groups a row of controls (the frame is the widget's alone,
// not that of the labels and buttons inside it).
void make_card(QWidget* widget);

}  // namespace widget_style
}  // namespace vintrell
