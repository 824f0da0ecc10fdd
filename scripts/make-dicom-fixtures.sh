#!/usr/bin/env bash
# Rebuilds the small DICOM files under tests/data/dicom/ with dcmtk:
# one data set (nested sequences, private tags, many VRs, 16-bit pixels) in
# implicit, explicit little and explicit big endian, its lossless encapsulated
# forms, and an 8-bit data set in the lossy JPEG forms.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/tests/data/dicom"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Pixel values as dump2dcm hex lists: 16x16 words (a 12-bit ramp) and bytes.
words=$(for i in $(seq 0 255); do printf '%04x\\' $(( (i * 16 + i / 16) & 0x0fff )); done)
bytes=$(for i in $(seq 0 255); do printf '%02x\\' $(( (i * 7 + i / 16 * 3) & 0xff )); done)

common() {
cat <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [1.2.826.0.1.3680043.9.7133.1.$1]
(0008,0020) DA [20240102]
(0008,0030) TM [101112.5]
(0008,0050) SH [ACC123]
(0008,0054) AE [STORE_SCP]
(0008,0060) CS [CT]
(0008,0081) ST [1 Example Road\\Townsville ]
(0008,0090) PN [Ref^Doctor]
(0008,1030) LO [ Spaced Study ]
(0008,1120) SQ (Sequence with explicit length #=0)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0008,1140) SQ (Sequence with explicit length #=2)
  (fffe,e000) na (Item with explicit length #=2)
    (0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]
    (0008,1155) UI [1.2.826.0.1.3680043.9.7133.2.1]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
  (fffe,e000) na (Item with explicit length #=2)
    (0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]
    (0008,1155) UI [1.2.826.0.1.3680043.9.7133.2.22]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0009,0010) LO [TRAWLEX TEST]
(0009,1001) LO [private text]
(0009,1002) US 1234\5678
(0009,1003) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=2)
    (0009,0010) LO [TRAWLEX TEST]
    (0009,1004) SH [inner]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0010,0010) PN [Doe^John]
(0010,0020) LO [PID001]
(0010,0030) DA [19700101]
(0010,0040) CS [O]
(0010,1010) AS [053Y]
(0010,1030) DS [72.5]
(0018,0050) DS [1.25]
(0018,1020) LO [SW 1\SW 2]
(0018,6020) SL -12
(0018,6028) FD 0.125\-3.5
(0018,605a) FL 1.5\2.25\-4
(0020,000d) UI [1.2.826.0.1.3680043.9.7133.3]
(0020,000e) UI [1.2.826.0.1.3680043.9.7133.4.1]
(0020,0013) IS [7]
(0020,0032) DS [-12.5\-30\40.25]
(0020,4000) LT [An image comment  ]
(0028,0009) AT (0018,1063)
(0028,1041) SS -1
(0040,0275) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=2)
    (0040,0007) LO [Level one]
    (0040,0008) SQ (Sequence with explicit length #=1)
      (fffe,e000) na (Item with explicit length #=3)
        (0008,0100) SH [CODE1]
        (0008,0102) SH [99TEST]
        (0040,a043) SQ (Sequence with explicit length #=1)
          (fffe,e000) na (Item with explicit length #=2)
            (0008,0100) SH [DEEP]
            (0008,0104) LO [Third level]
          (fffe,e00d) na (ItemDelimitationItem for re-encoding)
        (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
      (fffe,e00d) na (ItemDelimitationItem for re-encoding)
    (fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0040,a160) UT [Free text value]
DUMP
}

{
  common 1
  cat <<DUMP
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0030) DS [0.5\0.5]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [40]
(0028,1051) DS [400]
(7fe0,0010) OW ${words%\\}
DUMP
} > "$work/base16.dump"

{
  common 2
  cat <<DUMP
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 16
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB ${bytes%\\}
DUMP
} > "$work/base8.dump"

dump2dcm -q "$work/base16.dump" "$out/explicit_le.dcm"
dump2dcm -q "$work/base8.dump" "$work/base8.dcm"
dcmconv -q +ti "$out/explicit_le.dcm" "$out/implicit_le.dcm"
dcmconv -q +tb "$out/explicit_le.dcm" "$out/explicit_be.dcm"
# Undefined lengths for sequences and items, the form this system writes.
dcmconv -q +te -e "$out/explicit_le.dcm" "$out/explicit_le_undefined.dcm"
dcmcrle -q "$out/explicit_le.dcm" "$out/rle.dcm"
dcmcjpeg -q +e1 "$out/explicit_le.dcm" "$out/jpeg_lossless_sv1.dcm"
dcmcjpeg -q +el -ot "$out/explicit_le.dcm" "$out/jpeg_lossless.dcm"
dcmcjpls -q +el "$out/explicit_le.dcm" "$out/jpegls_lossless.dcm"
dcmcjpls -q +en "$out/explicit_le.dcm" "$out/jpegls_near_lossless.dcm"
dcmcjpeg -q +eb "$work/base8.dcm" "$out/jpeg_baseline.dcm"
dcmcjpeg -q +ee "$work/base8.dcm" "$out/jpeg_extended.dcm"

# A secondary capture image wrapped around a JPEG made by libjpeg.
{ printf 'P5\n16 16\n255\n'; for i in $(seq 0 255); do printf "\\$(printf '%03o' $(( (i * 5) & 0xff )))"; done; } > "$work/ramp.pgm"
cjpeg -quality 90 "$work/ramp.pgm" > "$work/ramp.jpg"
img2dcm -q -i JPEG "$work/ramp.jpg" "$out/img2dcm_jpeg.dcm" \
  -k "SOPInstanceUID=1.2.826.0.1.3680043.9.7133.1.3" -k "StudyInstanceUID=1.2.826.0.1.3680043.9.7133.3" \
  -k "SeriesInstanceUID=1.2.826.0.1.3680043.9.7133.4.3" -k "PatientName=Doe^Jane" -k "PatientID=PID002"

ls -l "$out"
