#!/usr/bin/perl
# Reads a TAP stream with TAP::Parser (the parser behind `prove`) and prints
# what it found, one item a line, for the C++ tests to compare:
#   version N / plan 1..N / test N ok|not ok DESCRIPTION
#   yaml KEY=VALUE (top-level scalars of the test's YAML block; "<list>" or
#   "<map>" for nested ones) / unknown LINE / parse_error TEXT / passed|failed
use strict;
use warnings;
use TAP::Parser;

open(my $fh, '<:raw', $ARGV[0]) or die "cannot open $ARGV[0]: $!";
my $tap = do { local $/; <$fh> };
my $parser = TAP::Parser->new({ tap => $tap });
while (my $r = $parser->next) {
    if ($r->is_version) { print "version ", $r->version, "\n"; }
    elsif ($r->is_plan) { print "plan ", $r->plan, "\n"; }
    elsif ($r->is_test) {
        printf "test %d %s %s\n", $r->number, ($r->is_ok ? "ok" : "not ok"), $r->description;
    }
    elsif ($r->is_yaml) {
        my $d = $r->data;
        for my $k (sort keys %$d) {
            my $v = $d->{$k};
            $v = ref($v) eq 'ARRAY' ? "<list>" : ref($v) eq 'HASH' ? "<map>"
               : defined($v) ? $v : "<null>";
            print "yaml $k=$v\n";
        }
    }
    elsif ($r->is_unknown) { print "unknown ", $r->as_string, "\n"; }
}
print "parse_error $_\n" for $parser->parse_errors;
print $parser->has_problems ? "failed\n" : "passed\n";
