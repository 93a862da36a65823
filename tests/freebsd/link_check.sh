#!/usr/bin/env bash
# Links FreeBSD objects against a FreeBSD sysroot's start-up files and C libraries, without any
# C++ runtime library, and fails unless every symbol left undefined belongs to the C++ runtime.
# A C library function that FreeBSD lacks, or has under another name, therefore fails the link.
#   link_check.sh LINKER SYSROOT OUTPUT INPUT...
# INPUTs are objects and static libraries; every member of a library is linked, used or not.
# Status 0: passed, and OUTPUT holds the inputs as one relocatable object; 1: symbols outside
# the C++ runtime are undefined; 2: the link failed for another reason.
set -uo pipefail
if [ $# -lt 4 ]; then
    echo "usage: $0 LINKER SYSROOT OUTPUT INPUT..." >&2
    exit 2
fi
linker=$1 sysroot=$2 output=$3
shift 3

# What the C++ runtime defines on FreeBSD (libc++, libcxxrt, the unwinder in libgcc_s), as
# extended regular expressions over mangled names. The sysroot holds none of these libraries,
# so these are the only symbols a complete link may leave undefined.
runtime_patterns=(
    '^_ZN[rVKRO]*St[0-9]'     # members of namespace std: libc++'s own std::__1, and the
                              # standard exception classes, which stay in std for the ABI
    '^_ZSt[0-9]'              # functions and objects in std itself (std::terminate, std::nothrow)
    '^_ZT[VIS]N?St[0-9]'      # vtables and typeinfo of the classes of std and std::__1
    '^_ZT[VIS]N10__cxxabiv1'  # vtables of the ABI's typeinfo classes, named by every typeinfo
    '^_Zn[wa]m(St11align_val_t)?(RKSt9nothrow_t)?$'      # operator new, new[]
    '^_Zd[la]Pvm?(St11align_val_t)?(RKSt9nothrow_t)?$'   # operator delete, delete[]
    # The C++ ABI's runtime functions (libcxxrt), by name: exceptions, then the rest. Not
    # __cxa_atexit, __cxa_finalize, __cxa_thread_atexit (FreeBSD's libc has them) nor glibc's
    # __cxa_thread_atexit_impl.
    '^__cxa_((allocate|free)(_dependent)?_exception|(re)?throw|rethrow_primary_exception)$'
    '^__cxa_(begin_catch|end_catch|get_exception_ptr|current_exception_type|call_unexpected)$'
    '^__cxa_(current_primary_exception|uncaught_exceptions?|(in|de)crement_exception_refcount)$'
    '^__cxa_(get_globals(_fast)?|init_primary_exception|throw_bad_array_new_length)$'
    '^__cxa_(guard_(acquire|release|abort)|bad_cast|bad_typeid|(pure|deleted)_virtual)$'
    '^__cxa_(vec_(new[23]?|delete[23]?|ctor|cctor|dtor|cleanup)|demangle)$'
    '^__gxx_personality_v0$'  # the exception-handling personality routine
    '^_Unwind_[A-Za-z_]+$'    # the unwinder
)

# The start-up files are in usr/lib in an unpacked base system, in lib in some sysroots.
if [ -f "$sysroot/usr/lib/crt1.o" ]; then
    startup=$sysroot/usr/lib
elif [ -f "$sysroot/lib/crt1.o" ]; then
    startup=$sysroot/lib
else
    echo "link_check.sh: no crt1.o in $sysroot/usr/lib or $sysroot/lib" >&2
    exit 2
fi

demangle() {
    if command -v llvm-cxxfilt-19 > /dev/null; then llvm-cxxfilt-19
    elif command -v c++filt > /dev/null; then c++filt
    else cat
    fi
}

# lld lists every undefined symbol as an error and writes no program. Any other error is a
# failure of its own.
messages=$(mktemp)
trap 'rm -f "$messages" "$output.unlinked"' EXIT
rm -f "$output"
"$linker" -o "$output.unlinked" --sysroot="$sysroot" --dynamic-linker /libexec/ld-elf.so.1 \
    "$startup/crt1.o" "$startup/crti.o" "$startup/crtbegin.o" \
    --whole-archive "$@" --no-whole-archive \
    -L"$sysroot/usr/lib" -L"$sysroot/lib" -lc -lm "$startup/crtend.o" "$startup/crtn.o" \
    --unresolved-symbols=report-all --no-demangle --error-limit=0 > "$messages" 2>&1
status=$?
if grep ': error: ' "$messages" | grep -qv ': error: undefined symbol: ' ||
    { [ $status -ne 0 ] && ! grep -q ': error: undefined symbol: ' "$messages"; }; then
    cat "$messages"
    echo "link_check.sh: the link failed for a reason other than undefined symbols (status $status)"
    exit 2
fi

accepted=() rejected=()
while read -r symbol; do
    for pattern in "${runtime_patterns[@]}"; do
        if [[ $symbol =~ $pattern ]]; then
            accepted+=("$symbol")
            continue 2
        fi
    done
    rejected+=("$symbol")
done < <(sed -n 's/^.*: error: undefined symbol: //p' "$messages" | sort -u)

if [ ${#rejected[@]} -ne 0 ]; then
    echo "FreeBSD link check FAILED: ${#rejected[@]} undefined symbol(s) are neither in" \
        "FreeBSD's C libraries nor in the C++ runtime" \
        "(${#accepted[@]} other(s) are left to the C++ runtime):"
    for symbol in "${rejected[@]}"; do
        echo "  $symbol"
        # lld's own lines naming the objects that refer to it.
        awk -v symbol="$symbol" '/: undefined symbol: / { refers = ($NF == symbol); next }
            refers && /^>>>/ { print "      " $0; next } { refers = 0 }' "$messages"
    done
    exit 1
fi

# No FreeBSD program can be made without the C++ runtime: the output holds all the inputs
# combined into one relocatable object, for what is checked in the compiled code.
"$linker" -r -o "$output" --whole-archive "$@" --no-whole-archive || exit 2
echo "FreeBSD link check passed: $output; ${#accepted[@]} symbol(s) are left to the C++ runtime:"
if [ ${#accepted[@]} -ne 0 ]; then
    printf '%s\n' "${accepted[@]}" | demangle | sort | sed 's/^/  /'
fi
