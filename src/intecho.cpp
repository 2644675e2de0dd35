// SPDX-License-Identifier: MIT
// intecho: asks for an integer, reads it from a five-column field under
// the FORTRAN 77 edit descriptor I5, and writes it back in five columns,
// or reports that the field held no integer.
//
// All I/O is libf2c's formatted sequential I/O on its preconnected units
// 5 (standard input) and 6 (standard output).  libf2c's own main enters
// MAIN__ below, after it has set up its signal handlers and units.

#include "filter.h"
#include "libf2c.h"

// libf2c takes the item length as the item's size; I5 wants a 32-bit
// integer (libf2c_i2's 16-bit lengths would not do).
static_assert(sizeof(integer) == 4, "integer must be 32 bits");
static_assert(sizeof(ftnlen) == 4, "ftnlen must be 32 bits");

namespace {

// Format texts.  Byte 0x02 delimits a character string, like an apostrophe.
constexpr char fmt_35[] = "(1X,\002 Please enter AN INTEGER \002)";
constexpr char fmt_36[] = "(I5)";
constexpr char fmt_37[] = "(I5)";
constexpr char fmt_20[] = "(1X,\002 HAD AN ERROR IN THE INPUT DATA \002)";

// Control lists: {cierr, ciunit, ciend, cifmt, cirec}.  Only the read asks
// for an error status back; everything else libf2c treats as fatal.
// cifmt is not const in f2c.h, but libf2c never writes through it.
constexpr cilist io_prompt = {0, 6, 0, const_cast<char *>(fmt_35), 0};
constexpr cilist io_read = {1, 5, 0, const_cast<char *>(fmt_36), 0};
constexpr cilist io_echo = {0, 6, 0, const_cast<char *>(fmt_37), 0};
constexpr cilist io_report = {0, 6, 0, const_cast<char *>(fmt_20), 0};

constexpr ftnint one = 1;

} // namespace

extern "C" int MAIN__()
{
    integer s;

    filter::start();

    s_wsfe(&io_prompt);
    e_wsfe();
    filter::flush_prompt();

    integer status = s_rsfe(&io_read);
    if (status == 0) {
        filter::skip_record_fast();
        status = do_fio(&one, reinterpret_cast<char *>(&s), sizeof s);
    }
    if (status == 0)
        status = e_rsfe();

    if (status == 0) {
        s_wsfe(&io_echo);
        do_fio(&one, reinterpret_cast<char *>(&s), sizeof s);
        e_wsfe();
    } else {
        s_wsfe(&io_report);
        e_wsfe();
    }

    s_stop("", 0);
}
