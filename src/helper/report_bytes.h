// SPDX-License-Identifier: MIT
// The kernel's serial report prints every UART's byte counts to its
// privileged reader: a serial console's tx and rx are the length and
// timing of what is typed on it. The report worker passes them on only for
// the lines whose node the user could open, as the tty worker does for a
// held port; for the others it writes "tx:- rx:-".
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevla {

// Rewrites the report `text` of `size` bytes in place (it never grows):
// the digits of "tx:" and "rx:" of each line whose number N is not set in
// `readable` (bit N; lines 64 and up are never readable) become "-". The
// new size. Allocates nothing: it runs under the worker's filter.
std::size_t WithholdBytes(char* text, std::size_t size, std::uint64_t readable);

}  // namespace tevla
