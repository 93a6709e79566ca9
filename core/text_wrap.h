// Word wrapping of message texts: where the next line of a message ends.
// The listing box of the message routine and the interface's message
// boxes break their lines by the same rule.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// The number of characters that the next line takes from the start of
// `text` for a line width w:
//  - 0 when the text begins with a line feed (the caller skips it);
//  - up to the first line feed when that is at most w characters away;
//  - else at the last blank at or before position w (positions from 0,
//    position 0 excluded): the next line then begins with that blank;
//  - when there is no such blank, the line takes the whole word (up to the
//    next blank or line feed, or the end): a word longer than the width,
//    such as a file's path, runs past the line's end rather than losing
//    characters.  The text is never changed.
// An empty text gives 1.
int wrap_message_line(std::string& text, int width);
// The same rule on text[p, end) in place.
int wrap_message_line(std::string& text, std::size_t p, std::size_t end, int width);

// The whole text as lines of at most `width` characters, each followed by
// one line feed (the interface's message boxes use 40).
std::string wrap_text(std::string_view text, int width);

}  // namespace pulx
