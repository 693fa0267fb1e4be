/*
 * Passes QML's text to the free function that does the work.
 */
#include "features/shared/display_text.h"

#include "features/shared/word_break.h"

namespace zeltavo {

QString DisplayText::keepWords(const QString& text) const {
    // The namespace is spelled out because the plain name would call this method again without
    // end.
    return zeltavo::keepWords(text);
}

} // namespace zeltavo
