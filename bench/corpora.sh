#!/usr/bin/env bash
# Builds the labelled corpora bench/compare measures beside the main job's
# fortune cookies, each document one file in <out>/<corpus>/<class>/, at
# least as large as the test sets people measure such tools on once
# bench/compare has held 30 % of each out for testing:
#   docs/        documents of about 5 KB (whole paragraphs), 2 classes: the
#                documentation of hardware and drivers, and that of the rest
#                of the kernel; about 7,000 documents;
#   paragraphs/  about 1 KB (whole paragraphs), 3 classes: the
#                administration and process guides, the driver
#                documentation and the core kernel's; about 12,600;
#   cookies/     fortune cookies of about 150 bytes in eight languages (up to
#                4,000 a language, as scripts/language-corpus.sh picks them);
#                about 30,000.
# The first two come from Debian's packaged Linux kernel documentation
# (linux-doc-6.1), the cookies from Debian's fortune packages (installed
# when missing). Paragraphs are cut at blank lines; a paragraph seen before
# (the same text anywhere in its class) is dropped, and so is a cookie whose
# text another has, so no document is a copy of another and none repeats.
# Usage: bench/corpora.sh <out>
set -euo pipefail
out=$(realpath -m "${1:?usage: bench/corpora.sh <out>}")
cd "$(dirname "$0")/.."
bash scripts/setup.sh linux-doc-6.1
doc=/usr/share/doc/linux-doc-6.1/Documentation
make_corpus() {  # <name> <bytes per document> <class>=<subfolder>[,<subfolder>...]...
  local name=$1 size=$2
  shift 2
  rm -rf "${out:?}/$name"
  for spec in "$@"; do
    local class=${spec%%=*} subs=()
    IFS=, read -r -a subs <<<"${spec#*=}"
    mkdir -p "$out/$name/$class"
    (cd "$doc" && find "${subs[@]}" -name '*.gz' | LC_ALL=C sort | xargs zcat) |
      awk -v dir="$out/$name/$class" -v size="$size" '
        function flush() { if (doc != "") { printf "%s", doc > sprintf("%s/%05d.txt", dir, n); close(sprintf("%s/%05d.txt", dir, n)); n++; doc = "" } }
        function add() { if (para != "" && !(para in seen)) { seen[para] = 1; doc = doc para "\n"; if (length(doc) >= size) flush() } para = "" }
        /^[ \t]*$/ { add(); next }
        { para = para $0 "\n" }
        END { add(); flush() }'
  done
}
make_corpus docs 4500 \
  hardware=devicetree,driver-api,hwmon,scsi,gpu,sound,input,power,i2c,usb,fb,PCI,hid,leds,spi,w1,watchdog,misc-devices,cdrom,infiniband,fpga,iio,isdn,pcmcia,mhi,peci,nvdimm,firmware-guide,x86,powerpc,arm,arm64,s390,sparc,ia64,m68k,loongarch,sh,xtensa,riscv,parisc,openrisc,mips,arc,nios2 \
  kernel=admin-guide,userspace-api,networking,ABI,filesystems,RCU,trace,virt,process,core-api,dev-tools,mm,bpf,security,locking,kbuild,scheduler,block,crypto,kernel-hacking,livepatch,doc-guide,timers,target,maintainer,tools,accounting,fault-injection,cpu-freq,rust,netlabel,netlink
make_corpus paragraphs 800 \
  admin=admin-guide,process,dev-tools,kbuild,kernel-hacking,doc-guide,maintainer,tools,accounting,fault-injection \
  driver=driver-api,hwmon,scsi,gpu,sound,input,i2c,usb,fb,PCI \
  core=core-api,RCU,trace,mm,locking,scheduler,timers,bpf,livepatch,block,crypto,security

# The cookies: the main job's selection with more cookies a language, put
# together in one folder a language (bench/compare splits it), without a
# cookie whose text was seen before in any language.
rm -rf "${out:?}/cookies" "$out/cookies.split"
bash scripts/language-corpus.sh "$out/cookies.split" 4000 2>/dev/null
/usr/bin/python3 - "$out/cookies.split" "$out/cookies" <<'PY'
import os, sys
split, out = sys.argv[1:3]
seen = set()
for lang in sorted(os.listdir(os.path.join(split, "train"))):
    os.makedirs(os.path.join(out, lang))
    n = 0
    for part in ("test", "train"):
        folder = os.path.join(split, part, lang)
        for name in sorted(os.listdir(folder)):
            data = open(os.path.join(folder, name), "rb").read()
            if data in seen:
                continue
            seen.add(data)
            with open(os.path.join(out, lang, "%05d.txt" % n), "wb") as f:
                f.write(data)
            n += 1
PY
rm -rf "$out/cookies.split"
for c in docs paragraphs cookies; do
  printf '%s: %s documents, %s bytes\n' "$c" "$(find "$out/$c" -type f | wc -l)" "$(find "$out/$c" -type f -exec cat {} + | wc -c)"
done
