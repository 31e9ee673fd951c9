package main

import (
	"encoding/base64"
	"encoding/json"
	"errors"
	"strings"
)

// The claims the test server reads from a join token: the participant's identity ("sub") and the
// room ("video.room"). The signature is not checked: the tokens come from the service double.
type claims struct {
	Sub   string `json:"sub"`
	Video struct {
		Room string `json:"room"`
	} `json:"video"`
}

func readToken(token string) (claims, error) {
	var c claims
	parts := strings.Split(token, ".")
	if len(parts) < 2 {
		return c, errors.New("not a token")
	}
	payload, err := base64.RawURLEncoding.DecodeString(strings.TrimRight(parts[1], "="))
	if err != nil {
		return c, err
	}
	if err := json.Unmarshal(payload, &c); err != nil {
		return c, err
	}
	if c.Sub == "" || c.Video.Room == "" {
		return c, errors.New("no identity or room")
	}
	return c, nil
}

func b64(data []byte) string { return base64.RawURLEncoding.EncodeToString(data) }
