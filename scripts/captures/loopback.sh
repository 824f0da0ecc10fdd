# shellcheck shell=bash
# Sourced by scripts/make-captures.sh. The scenarios over loopback: dcmtk peers on 127.0.0.1, one port each.

# ------------------------------------------------------------- scenarios

# A plain storescp: store_scp PORT [OPTIONS...]
store_scp() {
  local port=$1; shift
  server "$port" storescp -d -aet STORESCP -od "s_$scen/recv" "$@" "$port"
}

sc_echo() {
  begin echo
  store_scp 11101
  capture_start echo 11101
  client "$scu_log" echoscu -d -aet ECHOSCU -aec STORESCP 127.0.0.1 11101
  capture_stop echo
  finish echo
  check echo 1 11101
}

sc_store_two() {
  begin store_two
  store_scp 11102
  capture_start store_two 11102
  client "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 11102 img/ct8.dcm img/mr16.dcm
  capture_stop store_two
  finish store_two img/ct8.dcm img/mr16.dcm
  check store_two 1 11102
  # The same frames as pcapng, for the replay host's pcapng path.
  editcap -F pcapng "$out/store_two.pcap" "$out/store_two.pcapng" || die "editcap failed"
}

sc_mixed() {
  begin mixed
  mkdir -p s_mixed/www
  printf 'hello from a plain web server\n' >s_mixed/www/hello.txt
  store_scp 11103
  server 11180 python3 -m http.server --bind 127.0.0.1 --directory s_mixed/www 11180
  capture_start mixed 11103 11180
  client "$scu_log" python3 -c 'import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("http://127.0.0.1:11180/hello.txt").read().decode())'
  client "$scu_log" storescu -d -aet MODALITY -aec STORESCP 127.0.0.1 11103 img/ct8.dcm
  capture_stop mixed
  finish mixed img/ct8.dcm
  check mixed 2 11103
}

# qr_setup PORT [FILE...]: writes a dcmqrscp configuration for AE ARCHIVE on
# PORT, knowing the move destination MOVEDEST on 127.0.0.1:11123, and
# indexes the given files into its database (no network needed for that).
# qr_quota, when set, replaces the storage quota "(studies, bytes per study)".
qr_setup() {
  local port=$1; shift
  local db=s_$scen/db/ARCHIVE
  mkdir -p "$db"
  cat >"s_$scen/dcmqrscp.cfg" <<EOF
NetworkTCPPort  = $port
MaxPDUSize      = 16384
MaxAssociations = 16

HostTable BEGIN
movedest = (MOVEDEST, 127.0.0.1, 11123)
HostTable END

VendorTable BEGIN
VendorTable END

AETable BEGIN
ARCHIVE  $db  RW  ${qr_quota:-(50, 64mb)}  ANY
AETable END
EOF
  local f
  for f in "$@"; do
    cp "$f" "$db/"
    dcmqridx "$db" "$db/$(basename "$f")" || die "dcmqridx failed for $f"
  done
}

# dcmqrscp forks a child per association: in --single-process mode dcmtk
# 3.6.7 crashes after the first association.
qr_scp() {
  server "$1" dcmqrscp -d -c "s_$scen/dcmqrscp.cfg" "$1"
}

sc_reject() {
  begin reject
  qr_setup 11104
  qr_scp 11104
  capture_start reject 11104
  # ARCHIVE is the only AE title dcmqrscp serves; calling another is rejected.
  client_fails "$scu_log" storescu -d -R -aet MODALITY -aec NOSUCHAE 127.0.0.1 11104 img/ct8.dcm
  capture_stop reject
  finish reject img/ct8.dcm
  check reject 1 11104
}

sc_abort() {
  begin abort
  store_scp 11105
  capture_start abort 11105
  client "$scu_log" storescu -d -R --abort -aet MODALITY -aec STORESCP 127.0.0.1 11105 img/ct8.dcm
  capture_stop abort
  finish abort img/ct8.dcm
  check abort 1 11105
}

# ts_read_name OPTION: the name dcmtk's reader logs for the data set's transfer syntax.
ts_read_name() {
  case $1 in
    -xi) echo 'Little Endian Implicit' ;;
    -xe) echo 'Little Endian Explicit' ;;
    -xb) echo 'Big Endian Explicit' ;;
    -xs) echo 'JPEG Lossless, Non-hierarchical, 1st Order Prediction' ;;
    -xr) echo 'RLE Lossless' ;;
  esac
}

# ts_name OPTION: the transfer syntax name dcmtk logs for a storescu option.
ts_name() {
  case $1 in
    -xi) echo '=LittleEndianImplicit' ;;
    -xe) echo '=LittleEndianExplicit' ;;
    -xb) echo '=BigEndianExplicit' ;;
    -xs) echo '=JPEGLossless:Non-hierarchical-1stOrderPrediction' ;;
    -xr) echo '=RLELossless' ;;
  esac
}

# store_ts NAME PORT SCU_OPTION SCP_OPTION FILE: one store in one transfer
# syntax; storescp's log must show that syntax accepted.
store_ts() {
  local name=$1 port=$2 scu_opt=$3 scp_opt=$4 file=$5
  begin "$name"
  store_scp "$port" "$scp_opt"
  capture_start "$name" "$port"
  client "$scu_log" storescu -d -R "$scu_opt" -aet MODALITY -aec STORESCP 127.0.0.1 "$port" "$file"
  capture_stop "$name"
  finish "$name" "$file"
  check "$name" 1 "$port"
  grep -A1 'Accepted Transfer Syntax' "$out/logs/${name}_scp.txt" | grep -qF "$(ts_name "$scu_opt")" \
    || die "$name: storescp did not accept the expected transfer syntax"
  grep -q "DcmDataset::read() TransferSyntax=\"$(ts_read_name "$scu_opt")\"" "$out/logs/${name}_scp.txt" \
    || die "$name: the data set did not travel in the expected transfer syntax"
}

sc_store_implicit()    { store_ts store_implicit    11107 -xi +xi img/mr16.dcm; }
sc_store_explicit_le() { store_ts store_explicit_le 11108 -xe +xe img/mr16.dcm; }
sc_store_explicit_be() { store_ts store_explicit_be 11109 -xb +xb img/mr16_be.dcm; }
sc_store_jpeg()        { store_ts store_jpeg        11110 -xs +xa img/mr16_jpeg.dcm; }
sc_store_rle()         { store_ts store_rle         11111 -xr +xa img/ct8_rle.dcm; }

# store_compressed: six associations, each storing one compressed image, one
# for each compression the plug-in tells from the first fragment when no
# A-ASSOCIATE is seen. store_compressed_cut is the same capture without each
# connection's frames before its first P-DATA-TF, as if every association had
# begun before the capture. Each image gets a fixed SOP instance UID of its
# own, so the files are the same on every run and each is saved by its name.
compressed() {
  local out_file=$1 n=$2; shift 2
  "$@" "$out_file" || die "compression failed: $*"
  dcmodify -nb -m "(0008,0018)=$uid_root.21.$n" "$out_file" || die "dcmodify failed for $out_file"
}
sc_store_compressed() {
  local port=21700 dir=img/compressed
  rm -rf "$dir"
  mkdir -p "$dir"
  compressed $dir/baseline.dcm 1 dcmcjpeg +eb +un img/ct8.dcm
  compressed $dir/extended.dcm 2 dcmcjpeg +ee +un img/mr16.dcm
  compressed $dir/lossless_sv1.dcm 3 dcmcjpeg +e1 +un img/mr16.dcm
  compressed $dir/jpegls.dcm 4 dcmcjpls +el +un img/mr16.dcm
  compressed $dir/jpegls_near.dcm 5 dcmcjpls +en +md 2 +un img/mr16.dcm
  compressed $dir/rle.dcm 6 dcmcrle img/ct8.dcm
  begin store_compressed
  store_scp "$port" +xa
  capture_start store_compressed "$port"
  local pair
  for pair in baseline:-xy extended:-xx lossless_sv1:-xs jpegls:-xt jpegls_near:-xu rle:-xr; do
    client "$scu_log" storescu -d -R "${pair#*:}" -aet MODALITY -aec STORESCP 127.0.0.1 "$port" \
      "$dir/${pair%%:*}.dcm"
  done
  capture_stop store_compressed
  finish store_compressed $dir/*.dcm
  check store_compressed 6 "$port"
  local drop
  drop=$(tshark -r "$out/store_compressed.pcap" -T fields -e frame.number -e tcp.stream -e tcp.payload \
    2>/dev/null | awk -F'\t' '!($2 in data) { if ($3 ~ /^04/) data[$2] = 1; else print $1 }')
  [ -n "$drop" ] || die "store_compressed: nothing to cut"
  # shellcheck disable=SC2086
  editcap "$out/store_compressed.pcap" "$out/store_compressed_cut.pcap" $drop >/dev/null \
    || die "editcap failed for store_compressed_cut"
  rm -rf "$out/sent/store_compressed_cut"
  cp -r "$out/sent/store_compressed" "$out/sent/store_compressed_cut"
  note "  store_compressed_cut: store_compressed without frames $(echo $drop)"
}

# store_pdu NAME PORT PDU FILE: one store with the given max PDU on both sides.
store_pdu() {
  local name=$1 port=$2 pdu=$3 file=$4
  begin "$name"
  store_scp "$port" --max-pdu "$pdu"
  capture_start "$name" "$port"
  client "$scu_log" storescu -d -R --max-pdu "$pdu" -aet MODALITY -aec STORESCP 127.0.0.1 "$port" "$file"
  capture_stop "$name"
  finish "$name" "$file"
  check "$name" 1 "$port"
}

sc_store_large()  { store_pdu store_large  11112 16384 img/large16.dcm; }
sc_store_pdu16k() { store_pdu store_pdu16k 11113 16384 img/mid16.dcm; }
sc_store_pdu64k() { store_pdu store_pdu64k 11114 65534 img/mid16.dcm; }

# worklist_item FILE PATIENT ID BIRTH SEX ACC MODALITY DATE TIME STEP DESC:
# one scheduled procedure step as a worklist file.
worklist_item() {
  local f=$1
  # A worklist file has no SOP class; the meta header names dcmtk's
  # placeholder class and a fixed instance UID so the file is reproducible.
  cat >"$f.txt" <<EOF
(0002,0002) UI [1.2.276.0.7230010.3.1.0.1]
(0002,0003) UI [$uid_root.9.${10}.1]
(0002,0010) UI [1.2.840.10008.1.2.1]
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [$6]
(0008,0090) PN [HOUSE^GREGORY]
(0010,0010) PN [$2]
(0010,0020) LO [$3]
(0010,0030) DA [$4]
(0010,0040) CS [$5]
(0020,000d) UI [$uid_root.9.${10}]
(0032,1060) LO [${11}]
(0040,0100) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=8)
    (0008,0060) CS [$7]
    (0040,0001) AE [${7}01]
    (0040,0002) DA [$8]
    (0040,0003) TM [$9]
    (0040,0006) PN [SMITH^ANNA]
    (0040,0007) LO [${11}]
    (0040,0009) SH [SPS${10}]
    (0040,0010) SH [${7}ROOM1]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [RP${10}]
EOF
  dump2dcm -q "$f.txt" "$f" || die "dump2dcm failed for $f"
  rm -f "$f.txt"
}

# worklist_setup: a wlmscpfs data directory for AE title WLMSCP.
worklist_setup() {
  local d=s_$scen/wl/WLMSCP
  mkdir -p "$d"
  : >"$d/lockfile"
  worklist_item "$d/item1.wl" "DOE^JANE" PAT0001 19700312 F ACC0101 CT 20240105 093000 0101 "CT HEAD WITHOUT CONTRAST"
  worklist_item "$d/item2.wl" "ROE^RICHARD" PAT0002 19581120 M ACC0102 MR 20240105 110000 0102 "MR KNEE LEFT"
}

wl_scp() {
  server "$1" wlmscpfs -d -dfp "s_$scen/wl" "$1"
}

# The worklist query: every scheduled step, a few return keys.
wl_query=(-k PatientName -k PatientID -k PatientBirthDate -k PatientSex -k AccessionNumber
  -k RequestedProcedureID -k RequestedProcedureDescription -k StudyInstanceUID
  -k "ScheduledProcedureStepSequence[0].Modality"
  -k "ScheduledProcedureStepSequence[0].ScheduledStationAETitle"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepID")

# The study root query: all studies.
study_query=(-k QueryRetrieveLevel=STUDY -k PatientName -k PatientID -k StudyDate
  -k StudyDescription -k AccessionNumber -k ModalitiesInStudy -k StudyInstanceUID)

sc_find_worklist() {
  begin find_worklist
  worklist_setup
  wl_scp 11120
  capture_start find_worklist 11120
  client "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP "${wl_query[@]}" 127.0.0.1 11120
  capture_stop find_worklist
  finish find_worklist "s_$scen"/wl/WLMSCP/*.wl
  check find_worklist 1 11120
  [ "$(grep -c 'Received Find Response [0-9]' "$out/logs/find_worklist_scu.txt")" -eq 2 ] \
    || die "find_worklist: expected two matches"
}

sc_find_study() {
  begin find_study
  qr_setup 11121 img/ct8.dcm img/mr16.dcm
  qr_scp 11121
  capture_start find_study 11121
  client "$scu_log" findscu -d -S -aet QUERYSCU -aec ARCHIVE "${study_query[@]}" 127.0.0.1 11121
  capture_stop find_study
  finish find_study img/ct8.dcm img/mr16.dcm
  check find_study 1 11121
  [ "$(grep -c 'Received Find Response [0-9]' "$out/logs/find_study_scu.txt")" -eq 2 ] \
    || die "find_study: expected two matches"
}

sc_move() {
  begin move
  qr_setup 11122 img/ct8.dcm img/mr16.dcm
  qr_scp 11122
  server 11123 storescp -d -aet MOVEDEST -od "s_$scen/recv" 11123
  capture_start move 11122 11123
  client "$scu_log" movescu -d -S -aet QUERYSCU -aec ARCHIVE -aem MOVEDEST \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" 127.0.0.1 11122
  capture_stop move
  finish move img/ct8.dcm
  check move 2 11122 11123
  [ -n "$(ls "s_$scen/recv")" ] || die "move: nothing arrived at the move destination"
}

sc_get() {
  begin get
  qr_setup 11124 img/ct8.dcm img/mr16.dcm
  qr_scp 11124
  capture_start get 11124
  client "$scu_log" getscu -d -S -aet QUERYSCU -aec ARCHIVE -od "s_$scen/recv" \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$mr_study" 127.0.0.1 11124
  capture_stop get
  finish get img/mr16.dcm
  check get 1 11124
  [ -n "$(ls "s_$scen/recv")" ] || die "get: nothing was retrieved"
}

# Storage, verification, study root query and worklist query, one
# association each, against dcmqrscp and wlmscpfs.
sc_services() {
  begin services
  qr_setup 11106 img/ct8.dcm
  worklist_setup
  qr_scp 11106
  wl_scp 11116
  capture_start services 11106 11116
  client "$scu_log" echoscu -d -aet MODALITY -aec ARCHIVE 127.0.0.1 11106
  client "$scu_log" storescu -d -R -aet MODALITY -aec ARCHIVE 127.0.0.1 11106 img/mr16.dcm
  client "$scu_log" findscu -d -S -aet MODALITY -aec ARCHIVE "${study_query[@]}" 127.0.0.1 11106
  client "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP "${wl_query[@]}" 127.0.0.1 11116
  capture_stop services
  finish services img/ct8.dcm img/mr16.dcm "s_$scen"/wl/WLMSCP/*.wl
  check services 4 11106 11116
}

# Two storescu at once against a forking storescp. The server sleeps during
# each store, so the second association opens while the first is running.
sc_two_assoc() {
  begin two_assoc
  store_scp 11125 --fork --sleep-during 1
  capture_start two_assoc 11125
  local a=s_$scen/scu_a.txt b=s_$scen/scu_b.txt pa pb
  echo "# storescu -d -R -aet MODALITY_A -aec STORESCP 127.0.0.1 11125 img/ct8.dcm" >"$a"
  echo "# storescu -d -R -aet MODALITY_B -aec STORESCP 127.0.0.1 11125 img/mr16.dcm" >"$b"
  timeout 60 storescu -d -R -aet MODALITY_A -aec STORESCP 127.0.0.1 11125 img/ct8.dcm >>"$a" 2>&1 &
  pa=$!
  sleep 0.3
  timeout 60 storescu -d -R -aet MODALITY_B -aec STORESCP 127.0.0.1 11125 img/mr16.dcm >>"$b" 2>&1 &
  pb=$!
  wait "$pa" || { cat "$a" >&2; die "two_assoc: first storescu failed"; }
  wait "$pb" || { cat "$b" >&2; die "two_assoc: second storescu failed"; }
  cat "$a" "$b" >"$scu_log"
  capture_stop two_assoc
  finish two_assoc img/ct8.dcm img/mr16.dcm
  check two_assoc 2 11125
  # The second SYN must come before the first connection's first FIN.
  local syn2 fin1
  syn2=$(tcpdump -tt -nr "$out/two_assoc.pcap" 'tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn' 2>/dev/null | sed -n 2p | cut -d' ' -f1)
  fin1=$(tcpdump -tt -nr "$out/two_assoc.pcap" 'tcp[tcpflags] & tcp-fin != 0' 2>/dev/null | sed -n 1p | cut -d' ' -f1)
  python3 -c "import sys; sys.exit(0 if float('$syn2') < float('$fin1') else 1)" \
    || die "two_assoc: the associations did not overlap"
}

# print_printer NAME SUPPORTS12BIT: a printer section of a dcmpstat
# configuration, for the print SCP PRINTSCP on 127.0.0.1:11130. The keys
# follow /etc/dcmtk/dcmpstat.cfg; the film choices are kept few.
print_printer() {
  cat <<EOF
[$1]
Aetitle = PRINTSCP
Description = Film printer on loopback
Hostname = 127.0.0.1
Port = 11130
Type = LOCALPRINTER
MaxPDU = 16384
ImplicitOnly = false
DisableNewVRs = false
DisplayFormat = 1,1\\2,1\\2,2
FilmSizeID = 8INX10IN\\14INX17IN
MediumType = PAPER\\CLEAR FILM
FilmDestination = MAGAZINE\\PROCESSOR
MagnificationType = REPLICATE\\BILINEAR
SmoothingType = NONE
BorderDensity = BLACK\\WHITE
EmptyImageDensity = BLACK\\WHITE
MaxDensity = 320
MinDensity = 20
ResolutionID = STANDARD
Supports12Bit = $2
SupportsPresentationLUT = false
SupportsDecimateCrop = false
SupportsTrim = false
SupportsImageSize = false
PresentationLUTMatchRequired = false
PresentationLUTinFilmSession = false
OmitSOPClassUIDFromCreateResponse = false

EOF
}

# print_cfg SIDE PRINTER...: a dcmpstat configuration whose directories are
# under print_SIDE/; each PRINTER is "NAME SUPPORTS12BIT".
print_cfg() {
  local side=$1; shift
  local d=s_$scen/print_$side p
  mkdir -p "$d/database" "$d/spool" "$d/log" "$d/lut"
  {
    cat <<EOF
[[GENERAL]]
[APPLICATION]
LogDirectory = $d/log
LogFile = general.log
LogLevel = INFO
[PRINT]
Spooler = dcmprscu
Server = dcmprscp
Directory = $d/spool
DetailedLog = false
BinaryLog = false
Sleep = 1
MinPrintResolution = 64\\64
MaxPrintResolution = 8192\\8192
DefaultIllumination = 2000
DefaultReflection = 10
DeletePrintJobs = false
AlwaysDeleteTerminateJobs = false
[DATABASE]
Directory = $d/database
[LUT]
Directory = $d/lut
[NETWORK]
aetitle = PRINTSCU
[[COMMUNICATION]]
EOF
    for p in "$@"; do
      # shellcheck disable=SC2086
      print_printer $p
    done
  } >"s_$scen/print_$side.cfg"
}

# Film printing: dcmpsprt renders the two images into a stored print job
# with hardcopy grayscale images, dcmprscu sends the job to dcmprscp. The
# client knows the printer twice, once without 12-bit support, so one job
# carries 8-bit image boxes and the other 12-bit ones (two associations).
sc_print() {
  begin print
  print_cfg scu "PRINT8 false" "PRINT12 true"
  print_cfg scp "PRINTSCP true"
  local db=s_$scen/print_scu/database bits job sp hg pid
  mkdir -p "s_$scen/sent"
  server 11130 dcmprscp -d -c "s_$scen/print_scp.cfg" -p PRINTSCP
  capture_start print 11130
  for bits in 8 12; do
    job=print$bits
    client "$scu_log" dcmpsprt -v -c "s_$scen/print_scu.cfg" -p "PRINT$bits" --layout 2 1 img/ct8.dcm img/mr16.dcm
    # The job's files are the ones not yet renamed.
    sp=$(ls "$db"/SP_*.dcm 2>/dev/null) || die "print: dcmpsprt made no stored print object"
    [ "$(echo "$sp" | wc -l)" -eq 1 ] || die "print: expected one new stored print object"
    client "$scu_log" dcmprscu -d -c "s_$scen/print_scu.cfg" -p "PRINT$bits" "$sp"
    cp "$sp" "s_$scen/sent/${job}_storedprint.dcm"
    mv "$sp" "$db/done_${job}_sp.dcm"
    for hg in "$db"/HG_*.dcm; do
      [ -e "$hg" ] || die "print: dcmpsprt made no hardcopy image"
      pid=$(dcmdump -q +P PatientID "$hg" | sed 's/.*\[\(.*\)\].*/\1/')
      cp "$hg" "s_$scen/sent/${job}_${pid}.dcm"
      mv "$hg" "$db/done_${job}_${pid}.dcm"
    done
  done
  capture_stop print
  finish print img/ct8.dcm img/mr16.dcm "s_$scen"/sent/*.dcm
  check print 2 11130
  [ "$(grep -c 'N-SET RQ' "$out/logs/print_scp.txt")" -ge 4 ] || die "print: fewer than four image boxes set"
}

# Statuses other than success from dcmtk's own peers: an archive whose quota
# is too small for the image refuses a C-STORE, a C-MOVE names a destination
# the archive does not know, a worklist C-FIND is cancelled after its first
# match (the worklist server sleeps between matches, so the cancel arrives in
# time), and a storescp started with --refuse rejects the association.
sc_failures() {
  begin failures
  qr_quota="(2, 2kb)" qr_setup 21301 img/ct8.dcm img/mr16.dcm
  worklist_setup
  qr_scp 21301
  server 21302 storescp -d -aet STORESCP --refuse 21302
  server 21303 wlmscpfs -d --sleep-during 1 -dfp "s_$scen/wl" 21303
  capture_start failures 21301 21302 21303
  client_any "$scu_log" storescu -d -R -aet MODALITY -aec ARCHIVE 127.0.0.1 21301 img/mr16.dcm
  client_any "$scu_log" movescu -d -S -aet QUERYSCU -aec ARCHIVE -aem NOWHERE \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" 127.0.0.1 21301
  client_any "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP --cancel 1 "${wl_query[@]}" 127.0.0.1 21303
  client_fails "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 21302 img/ct8.dcm
  capture_stop failures
  finish failures img/ct8.dcm img/mr16.dcm "s_$scen"/wl/WLMSCP/*.wl
  check failures 4 21301 21302 21303
  local log=$out/logs/failures_scu.txt
  grep -aq 'DIMSE Status *: 0xa7' "$log" || die "failures: the store was not refused"
  grep -aq 'DIMSE Status *: 0xa801' "$log" || die "failures: the move destination was known"
  grep -aq 'DIMSE Status *: 0xfe00' "$log" || die "failures: the find was not cancelled"
}

# hostile_image DCM SOP W H: a CT image that declares W x H 16-bit pixels and
# holds 1 KiB of them.
hostile_image() {
  local dcm=$1 sop=$2 w=$3 h=$4
  head -c 1024 /dev/zero | tr '\0' '\7' >"$dcm.raw"
  cat >"$dcm.txt" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$sop]
(0008,0060) CS [CT]
(0010,0010) PN [HOSTILE^IMAGE]
(0010,0020) LO [PAT0027]
(0020,000d) UI [$uid_root.27.0]
(0020,000e) UI [$uid_root.27.00]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $h
(0028,0011) US $w
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$dcm.raw
DUMP
  dump2dcm -q "$dcm.txt" "$dcm" || die "dump2dcm failed for $dcm"
  rm -f "$dcm.raw" "$dcm.txt"
}

# Images that promise more than they hold, for the report's bounds: four that
# declare 65535 x 65535 pixels, one 256 x 256 with too few, and a text report
# without pixels, all stored.
sc_hostile_image() {
  begin hostile_image
  local n files=()
  for n in 1 2 3 4; do
    hostile_image "img/huge$n.dcm" "$uid_root.27.$n" 65535 65535
    files+=("img/huge$n.dcm")
  done
  hostile_image img/short.dcm "$uid_root.27.5" 256 256
  cat >img/sr.txt <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.88.11]
(0008,0018) UI [$uid_root.27.6]
(0008,0060) CS [SR]
(0010,0010) PN [HOSTILE^IMAGE]
(0010,0020) LO [PAT0027]
(0020,000d) UI [$uid_root.27.0]
(0020,000e) UI [$uid_root.27.01]
(0040,a040) CS [CONTAINER]
(0040,a050) CS [SEPARATE]
DUMP
  dump2dcm -q img/sr.txt img/sr.dcm || die "dump2dcm failed for img/sr.dcm"
  files+=(img/short.dcm img/sr.dcm)
  store_scp 11131
  capture_start hostile_image 11131
  client "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 11131 "${files[@]}"
  capture_stop hostile_image
  finish hostile_image "${files[@]}"
  check hostile_image 1 11131
}

# charset_image DCM SOP CHARSET NAME_HEX: an 8 x 8 MR image whose patient's
# name is the bytes NAME_HEX in the character set CHARSET.
charset_image() {
  local dcm=$1 sop=$2 charset=$3 name=$4
  head -c 64 /dev/zero | tr '\0' '\100' >"$dcm.raw"
  python3 - "$dcm.txt" "$sop" "$charset" "$name" "$dcm.raw" "$uid_root" <<'PY'
import sys
path, sop, charset, name, raw, root = sys.argv[1:]
lines = [
    b"(0008,0005) CS [" + charset.encode() + b"]",
    b"(0008,0016) UI [1.2.840.10008.5.1.4.1.1.4]",
    b"(0008,0018) UI [" + sop.encode() + b"]",
    b"(0008,0060) CS [MR]",
    b"(0010,0010) PN [" + bytes.fromhex(name) + b"]",
    b"(0010,0020) LO [PAT0028]",
    b"(0020,000d) UI [" + root.encode() + b".28.0]",
    b"(0020,000e) UI [" + root.encode() + b".28.00]",
    b"(0028,0002) US 1",
    b"(0028,0004) CS [MONOCHROME2]",
    b"(0028,0010) US 8",
    b"(0028,0011) US 8",
    b"(0028,0100) US 8",
    b"(0028,0101) US 8",
    b"(0028,0102) US 7",
    b"(0028,0103) US 0",
    b"(7fe0,0010) OB =" + raw.encode(),
]
open(path, "wb").write(b"\n".join(lines) + b"\n")
PY
  dump2dcm -q "$dcm.txt" "$dcm" || die "dump2dcm failed for $dcm"
  rm -f "$dcm.raw" "$dcm.txt"
}

# Patients' names in three character sets: Latin-1 (ISO_IR 100, MÜLLER^JÖRG),
# UTF-8 (ISO_IR 192, 王^小明) and GB18030 (学习^学习, whose bytes happen to be
# valid UTF-8 too).
sc_charsets() {
  begin charsets
  charset_image img/latin1.dcm "$uid_root.28.1" "ISO_IR 100" 4ddc4c4c45525e4ad65247
  charset_image img/utf8.dcm "$uid_root.28.2" "ISO_IR 192" e78e8b5ee5b08fe6988e
  charset_image img/gb18030.dcm "$uid_root.28.3" "GB18030" d1a7cfb05ed1a7cfb0
  local files=(img/latin1.dcm img/utf8.dcm img/gb18030.dcm)
  store_scp 11132
  capture_start charsets 11132
  client "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 11132 "${files[@]}"
  capture_stop charsets
  finish charsets "${files[@]}"
  check charsets 1 11132
}
