#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessibility factory (QAccessible::installFactory) that gives each
// CBodyView its interface, CBodyAccessible: the body box as assistive
// technology reads it. Its text, offsets and selections are those of the
// text given back (CBodyView::GivenBack), not of the document, which holds
// the display breaks; every answer is read from the few blocks around the
// offset asked about, never from the whole text. The box installs it.
[[nodiscard]] QAccessibleInterface *BodyAccessible(const QString &className, QObject *object);
